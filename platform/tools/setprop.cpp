// setprop NAME VALUE
#include <cutils/properties.h>

#include <cstdio>

int main(int argc, char** argv) {
    // argc counts the program name too, so `setprop a b` gives 3; a value with spaces needs
    // quotes.
    if (argc != 3) {
        fprintf(stderr, "usage: setprop <key> <value>\n");
        return 1;
    }
    if (property_set(argv[1], argv[2]) != 0) {
        fprintf(stderr, "could not set property\n");
        return 1;
    }
    return 0;
}
