// Dynamic Z-offset calibration of the accelerometer: one step per sample.
//
// Every call smooths the sample, watches for the device lying still and, from
// pairs of still orientations (a flip or a slow tilt), estimates the Z-axis
// zero-g offset. Five accepted estimates give one new valid offset. Each call
// also returns a corrected Z rebuilt from X and Y when the device is
// quasi-static. A pure computation over one plain state record: no device,
// file or clock; its few log lines go through the record's log function.
#pragma once

enum { CALI_WINDOW = 20, CALI_CANDIDATES = 5, CALI_STILL_MAX = 10 };

// What a call hands back to the daemon.
struct CaliOutput {
    float z_offset;
    float valid_offset;  // 0 = no new valid offset
    float corrected_z;
};

// Adaptive smoothing of one axis.
struct CaliFilter {
    float f;  // filtered value
    float S;  // signed innovation mean
    float A;  // absolute innovation mean
};

typedef void (*CaliLogFn)(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct CaliState {
    int reset_request;
    CaliFilter filter[3];  // X, Y, Z; kept by a reset

    float window[3][CALI_WINDOW];
    int window_index;  // 0-20
    int window_full;
    int still_count;  // 0-10

    float prev[3];  // means of the previous still window; all 0 = none

    // Slow-tilt accumulators.
    int tilt_n;
    float sum[3];
    float sum_sq[3];
    float zmax_sample[3];
    float zmin_sample[3];
    int turn;

    float z_offset;
    int direction;  // 1 Z axis up, -1 down, 0 undecided

    int candidate_count;
    float candidates[CALI_CANDIDATES];

    int no_file;             // power-on without restored offset; cleared by a reset
    int first_flip_pending;  // kept by a reset

    float default_z_offset;
    int face_up;  // default face-up sign

    CaliLogFn log;  // may be null
};

// Power-on state: all zero except the no-file flag and the face-up sign (1).
void cali_power_on(CaliState* st, CaliLogFn log);

// One step: `sample` (x, y, z in g) is replaced by its filtered values, `out`
// receives the record (left untouched after a glitch). Returns 0 when the Z
// offset is exactly 0 or after a glitch, 2 when `out` carries a new valid
// offset, 1 otherwise.
int cali_step(CaliState* st, float sample[3], CaliOutput* out);

// The corrected Z for a quasi-static device, negative when `sign` <= 0.
float cali_zmap(float x, float y, float sign);

// The daemon's instance of the algorithm.
extern CaliState g_cali;
int dynamicCali(float sample[3], CaliOutput* out);
int SetDefaultFaceUp(int v);
