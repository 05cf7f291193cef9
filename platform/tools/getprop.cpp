// getprop: all properties as "[name]: [value]", or the value of one.
#include <cutils/properties.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc == 1) {
        auto print = [](const char* key, const char* value, void*) { printf("[%s]: [%s]\n", key, value); };
        return property_list(print, nullptr) == 0 ? 0 : 1;
    }
    if (argc > 3) {
        fprintf(stderr, "usage: getprop [NAME [DEFAULT]]\n");
        return 1;
    }
    char value[PROPERTY_VALUE_MAX];
    property_get(argv[1], value, argc == 3 ? argv[2] : "");
    printf("%s\n", value);
    return 0;
}
