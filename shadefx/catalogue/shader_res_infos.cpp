/*
 * Copies the kResTables pointers into a map on the first lookup and serves later lookups from that
 * map; the pointers lead to constant static data, so callers must neither write through them nor
 * free them.
 */
#include "catalogue/shader_res_infos.h"

#include "catalogue/res_tables.h"
#include "shadefx_log.h"

std::map<std::string, unsigned char*> ShaderResInfos::mTexResMap;
bool ShaderResInfos::mInit = false;

void ShaderResInfos::initTexResMap() {
    if (mInit) return;
    // The tables are only ever read (uploaded as textures).
    for (const ResTable& t : kResTables) mTexResMap[t.shaderName] = const_cast<unsigned char*>(t.table);
    mInit = true;
}

unsigned char* ShaderResInfos::getTexRes(const char* name) {
    initTexResMap();
    auto it = mTexResMap.find(name);
    if (it == mTexResMap.end()) {
        SHADEFX_LOGD("getTexRes no resource ----- shaderName : %s ", name);
        return nullptr;
    }
    return it->second;
}
