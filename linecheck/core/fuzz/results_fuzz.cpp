// The result files read back at start-up, then used as the reports and the
// menus use them: records looked up for every mode and id, verdicts stored
// and the files written again. The input holds a flag byte (bit 0: no phone
// file, bit 1: no board file), the phone file's bytes, then the board file's.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fuzzsupport/fuzz_root.h"
#include "linecheck/result.h"

namespace {

struct file_case {
    const char* path;
    unsigned char* array;
};

const file_case kFiles[] = {{PHONE_RESULT_FILE, phone_result_buf}, {PCBA_RESULT_FILE, pcba_result_buf}};

std::string read_whole(const char* device_path) {
    std::ifstream f(fuzzsupport::at(device_path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

// write_bin ends with the system-wide sync(): run after run it would make the
// target wait for every disk of the machine. The files' own fsync stays.
extern "C" void sync() {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("fuzz_linecheck_results", {"/productinfo"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t half = (size - 1) / 2;
    const uint8_t* parts[2] = {data + 1, data + 1 + half};
    const size_t lengths[2] = {half, size - 1 - half};
    for (int i = 0; i < 2; i++) {
        unlink(fuzzsupport::at(kFiles[i].path).c_str());
        if (!(data[0] & (1 << i))) fuzzsupport::write_file(kFiles[i].path, parts[i], lengths[i]);
    }

    // An array takes a file only when all 256 bytes were there.
    memset(phone_result_buf, 0xa5, RESULT_FILE_SIZE);
    memset(pcba_result_buf, 0xa5, RESULT_FILE_SIZE);
    read_bin();
    for (int i = 0; i < 2; i++) {
        const bool whole = !(data[0] & (1 << i)) && lengths[i] >= RESULT_FILE_SIZE;
        for (int b = 0; b < RESULT_FILE_SIZE; b++)
            if (kFiles[i].array[b] != (whole ? parts[i][b] : 0xa5)) abort();
    }

    // Every mode's records: inside its array for ids 0 to 63, none else.
    for (unsigned char mode = 0; mode < 3; mode++) {
        pcba_phone = mode;
        const unsigned char* array = mode == 1 ? pcba_result_buf : phone_result_buf;
        for (int id = -2; id < 66; id++) {
            const mmi_result* rec = get_case_result(id);
            const bool in_range = id >= 0 && id < RESULT_FILE_SIZE / 4;
            if ((rec != nullptr) != in_range) abort();
            if (rec != nullptr && reinterpret_cast<const unsigned char*>(rec) != array + 4 * id) abort();
            set_case_result(id, rec != nullptr ? rec->id % 4 : 1);
        }
    }

    // Written back whole, the overall verdict a known value or kept.
    for (int i = 0; i < 2; i++) {
        const unsigned char overall = kFiles[i].array[RESULT_FILE_SIZE - 1];
        write_bin(kFiles[i].path);
        if (data[0] & (1 << i)) continue;
        const std::string file = read_whole(kFiles[i].path);
        if (file.size() != RESULT_FILE_SIZE || memcmp(file.data(), kFiles[i].array, RESULT_FILE_SIZE) != 0) abort();
        const unsigned char now = kFiles[i].array[RESULT_FILE_SIZE - 1];
        if (now != overall && now != RESULT_SUCCESS && now != RESULT_FAIL) abort();
    }
    return 0;
}
