// The board configuration file: case lines, sensor device names and keys.
#include "linecheck/config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "common/device_path.h"
#include "common/owners.h"
#include "linecheck/log.h"

case_config_table case_config;
key_info_entry key_info[KEY_INFO_MAX];
int key_info_count;

namespace {

// Longest decimal field of a case or key line.
constexpr size_t kMaxNumberField = 9;
// Longest line of the file, its "\n" included.
constexpr size_t kMaxLine = 255;

int case_pair_count;

struct key_label {
    const char* name;
    const char* label;
};

const key_label kKeyLabels[] = {
    {"Power", "power"},   {"VolumeDown", "volume down"}, {"VolumeUp", "volume up"},
    {"Camera", "camera"}, {"Menu", "menu"},              {"Home", "homepage"},
    {"Back", "back"},     {"Hall", "HALL"},              {"Magic", "MAGIC"},
};

// Sensor kinds of the file and the field each one names.
struct sensor_field {
    const char* kind;
    char (case_config_table::*field)[64];
    const char* label;
};

const sensor_field kSensorFields[] = {
    {"Ts", &case_config_table::TS_DEV_NAME, "TS_DEV_NAME"},
    {"Acc", &case_config_table::ACC_DEV_NAME, "ACC_DEV_NAME"},
    {"Axis", &case_config_table::ACC_AXIS_NUM, "ACC_AXIS_NUM"},
    {"Pxy", &case_config_table::PXY_DEV_NAME, "PXY_DEV_NAME"},
    {"Lux", &case_config_table::LUX_DEV_NAME, "LUX_DEV_NAME"},
    {"Fig", &case_config_table::FINGER_DEV_NAME, "FINGER_DEV_NAME"},
};

// Copies [from, from + len) into a field of `size` bytes, cut to fit.
void copy_field(char* dst, size_t size, const char* from, size_t len) {
    if (len >= size) len = size - 1;
    memcpy(dst, from, len);
    dst[len] = '\0';
}

// A decimal field of at most kMaxNumberField characters as one byte; -1 when longer.
int number_field(const char* from, size_t len, unsigned char* out) {
    if (len > kMaxNumberField) return -1;
    char text[kMaxNumberField + 1];
    copy_field(text, sizeof(text), from, len);
    *out = static_cast<unsigned char>(atoi(text));
    return 0;
}

// "<id>\t<flag>\t...": the next case pair.
int parse_case_entries(const char* line) {
    const char* tab1 = strchr(line, '\t');
    if (tab1 == nullptr || tab1 == line) return -1;
    const char* flag = tab1 + 1;
    const char* tab2 = strchr(flag, '\t');
    if (tab2 == nullptr) return -1;
    case_pair pair{};
    if (number_field(line, static_cast<size_t>(tab1 - line), &pair.id) != 0) return -1;
    if (number_field(flag, static_cast<size_t>(tab2 - flag), &pair.enable) != 0) return -1;
    if (case_pair_count < CASE_PAIR_MAX) case_config.pairs[case_pair_count] = pair;
    case_pair_count++;
    return 0;
}

// The two fields behind "<word>\t+": the first up to the next tab, the second
// behind that run of tabs up to "\n" (empty when the line has no "\n").
int split_named_line(const char* line, const char** name, size_t* name_len, const char** value,
                     size_t* value_len) {
    const char* p = strchr(line, '\t');
    if (p == nullptr) return -1;
    p += strspn(p, "\t");
    const char* tab = strchr(p, '\t');
    if (tab == nullptr) return -1;
    *name = p;
    *name_len = static_cast<size_t>(tab - p);
    p = tab + strspn(tab, "\t");
    const char* nl = strchr(p, '\n');
    *value = p;
    *value_len = nl ? static_cast<size_t>(nl - p) : 0;
    return 0;
}

int parse_sensor_entries(const char* line) {
    const char* kind;
    const char* name;
    size_t kind_len, name_len;
    if (split_named_line(line, &kind, &kind_len, &name, &name_len) != 0) return -1;
    const std::string_view k(kind, kind_len);
    for (const sensor_field& f : kSensorFields) {
        if (k != f.kind) continue;
        char* field = case_config.*f.field;
        copy_field(field, sizeof(case_config.*f.field), name, name_len);
        LOGD("%s:%s\n", f.label, field);
        break;
    }
    return 0;
}

int parse_key_entries(const char* line) {
    const char* name;
    const char* code;
    size_t name_len, code_len;
    if (split_named_line(line, &name, &name_len, &code, &code_len) != 0) return -1;
    unsigned char key;
    if (number_field(code, code_len, &key) != 0) return -1;
    if (key_info_count >= KEY_INFO_MAX) return 0;
    key_info_entry& e = key_info[key_info_count];
    e = key_info_entry{};
    e.key = key;
    copy_field(e.name, sizeof(e.name), name, name_len);
    bool known = false;
    for (const key_label& kl : kKeyLabels) {
        if (strcmp(e.name, kl.name) == 0) {
            copy_field(e.label, sizeof(e.label), kl.label, strlen(kl.label));
            known = true;
            break;
        }
    }
    if (!known) LOGE("invalid key\n");
    LOGD("key_info[%d].key:%s,key_info[%d].key:%d\n", key_info_count, e.name, key_info_count, e.key);
    key_info_count++;
    return 0;
}

int parse_line(const char* line) {
    if (line[0] == '#') return 0;
    if (line[0] >= '0' && line[0] <= '9') return parse_case_entries(line);
    if (strncmp(line, "sensor", 6) == 0) return parse_sensor_entries(line);
    if (strncmp(line, "key", 3) == 0) return parse_key_entries(line);
    return 0;
}

enum line_read { LINE_END, LINE_OK, LINE_TOO_LONG };

// The next line of `f` into `buf`, its "\n" kept and a "\r" before it dropped
// (a file written with CR LF line ends). A line of more than kMaxLine bytes is
// read to its end and reported, so its tail is never taken for a line.
line_read read_line(FILE* f, char (&buf)[kMaxLine + 1]) {
    size_t len = 0, total = 0;
    int c;
    while ((c = getc(f)) != EOF && c != '\n') {
        if (len < kMaxLine) buf[len++] = static_cast<char>(c);
        total++;
    }
    if (c == EOF && total == 0) return LINE_END;
    if (c == '\n' && len == total && len > 0 && buf[len - 1] == '\r') len = --total;
    if (total > kMaxLine - 1) return LINE_TOO_LONG;
    if (c == '\n') buf[len++] = '\n';
    buf[len] = '\0';
    return LINE_OK;
}

}  // namespace

int parse_config() {
    // The table describes this one file only.
    case_config = case_config_table{};
    for (key_info_entry& e : key_info) e = key_info_entry{};
    key_info_count = 0;
    case_pair_count = 0;

    unique_file file(fopen(device_path(PCBA_CONFIG_FILE), "r"));
    FILE* f = file.get();
    if (f == nullptr) {
        LOGE("mmitest open %s failed" LC_ERR_FMT "\n", PCBA_CONFIG_FILE, LC_ERR_ARGS);
        return -1;
    }
    char buffer[kMaxLine + 1];
    int ret = 0;
    int line_no = 0;
    for (line_read r; (r = read_line(f, buffer)) != LINE_END;) {
        line_no++;
        if (r == LINE_TOO_LONG) {
            // Rejected; a case line still holds its place (disabled), so the
            // lines after it keep their case ids.
            LOGE("mmitest parse %s, line %d longer than %d bytes, rejected\n", PCBA_CONFIG_FILE, line_no,
                 static_cast<int>(kMaxLine));
            if (buffer[0] >= '0' && buffer[0] <= '9') case_pair_count++;
            ret = -1;
            continue;
        }
        const int err = parse_line(buffer);
        if (err != 0) {
            LOGE("mmitest parse %s,buffer=%s return %d.  reload\n", PCBA_CONFIG_FILE, buffer, err);
            return -1;
        }
    }
    file.reset();
    if (case_pair_count < CASE_PAIR_MAX)
        LOGE("mmitest parse %s failed: %d case lines of %d\n", PCBA_CONFIG_FILE, case_pair_count, CASE_PAIR_MAX);
    return ret;
}

int case_enabled(int id) {
    if (id < 0 || id >= CASE_PAIR_MAX) return 0;
    return case_config.pairs[id].enable != 0;
}
