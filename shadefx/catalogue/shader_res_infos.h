// The lookup tables of the effects, by shader file name; filled on first use.
#pragma once

#include <map>
#include <string>

class ShaderResInfos {
public:
    static void initTexResMap();
    // The table of `name`, or none (logged) when the effect has none.
    static unsigned char* getTexRes(const char* name);

    static std::map<std::string, unsigned char*> mTexResMap;
    static bool mInit;
};
