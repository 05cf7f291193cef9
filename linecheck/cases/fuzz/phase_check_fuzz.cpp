// The phone information screen's reader of the phase-check record over
// arbitrary bytes of any length, as the miscdata partition may hold them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzzsupport/fuzz_root.h"
#include "info.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("fuzz_linecheck_phase_check");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> record(data, data + size);  // exactly as long: a read past it is seen
    phase_check rec;
    parse_phase_check(record.data(), record.size(), &rec);
    if (rec.valid && size < PHASE_CHECK_SIZE) abort();
    char sn[SN_SIZE + 1];
    getSn1(&rec, sn);
    if (strnlen(sn, sizeof sn) == sizeof sn) abort();
    getSn2(&rec, sn);
    if (strnlen(sn, sizeof sn) == sizeof sn) abort();
    phase_line lines[MAX_STATIONS];
    const int n = phase_check_lines(&rec, lines);
    if (n < 0 || n > MAX_STATIONS) abort();
    for (int i = 0; i < n; i++)
        if (strnlen(lines[i].text, sizeof lines[i].text) == sizeof lines[i].text) abort();
    return 0;
}
