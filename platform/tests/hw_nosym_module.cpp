// A shared library without a module record, for the loader's tests.
extern "C" int hw_nosym_module_marker() { return 1; }
