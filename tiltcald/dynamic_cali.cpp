/*
 * Estimates the accelerometer's Z zero-g offset while the device lies still and rebuilds Z from X
 * and Y. cali_step drives it: it filters the sample, fills a 20-entry window per axis and, after
 * ten still results in a row, hands over to still_window. That compares the window means with the
 * previous ones and treats them as a first guess, a slow tilt, a flip or a glitch; accepted
 * estimates collect in the candidates array. All state lives in the caller's CaliState, which
 * needs cali_power_on before its first step.
 */
#include "dynamic_cali.h"

#include <cmath>
#include <cstring>

namespace {

enum { X, Y, Z };

// Leaves zmax_sample and zmin_sample alone: same_orientation seeds both again when tilt_n goes
// from 0 to 1.
void clear_tilt(CaliState* st) {
    st->tilt_n = 0;
    memset(st->sum, 0, sizeof st->sum);
    memset(st->sum_sq, 0, sizeof st->sum_sq);
    st->turn = 0;
}

// Zeroing prev makes the next still window a first one, and clearing no_file sends it to the
// stored-offset branch of first_window.
void reset(CaliState* st) {
    st->reset_request = 0;
    st->still_count = 0;
    st->window_index = 0;
    st->window_full = 0;
    st->direction = 0;
    st->z_offset = st->default_z_offset;
    memset(st->window, 0, sizeof st->window);
    memset(st->prev, 0, sizeof st->prev);
    clear_tilt(st);
    memset(st->zmax_sample, 0, sizeof st->zmax_sample);
    memset(st->zmin_sample, 0, sizeof st->zmin_sample);
    st->candidate_count = 0;
    memset(st->candidates, 0, sizeof st->candidates);
    st->no_file = 0;
}

// Adaptive smoothing: a steady offset in the innovations drives the gain k
// toward 1 (follow at once), zero-mean noise toward 0 (smooth hard).
float smooth(CaliFilter* fl, float u) {
    float e = static_cast<float>(static_cast<double>(u) - fl->f);
    fl->S = static_cast<float>(0.99 * fl->S + 0.01 * e);
    fl->A = static_cast<float>(0.99 * fl->A + 0.01 * std::fabs(e));
    // S and A start at 0, so a first sample of 1 g gives S = A = 0.01, hence k = 1, and passes
    // unchanged. The 0.0001 floor keeps 0 / 0 out of the filter.
    float k = std::fabs(fl->A) < 0.0001 ? 0.5f : static_cast<float>(std::fabs(static_cast<double>(fl->S) / fl->A));
    fl->f = static_cast<float>((1.0 - k) * fl->f + static_cast<double>(k) * u);
    return fl->f;
}

float mean_of(const float* v) {
    float s = 0;
    for (int i = 0; i < CALI_WINDOW; i++) s += v[i];
    return s / static_cast<float>(CALI_WINDOW);
}

// Divides by 19: entries alternating 0.13 either side of their mean give 20 * 0.0169 / 19 =
// 0.0178, within the 0.02 still limit.
float variance_of(const float* v) {
    float m = mean_of(v);
    float s = 0;
    for (int i = 0; i < CALI_WINDOW; i++) s += (v[i] - m) * (v[i] - m);
    return s / static_cast<float>(CALI_WINDOW - 1);
}

float max3(float a, float b, float c) { return std::fmax(a, std::fmax(b, c)); }

// Tests a pair of still orientations, old `o` and new `c`, each giving an
// "axis up" and an "axis down" candidate offset; the consistent pairing fixes
// the offset and the direction. `k` is the check vector.
bool pair_test(CaliState* st, const float o[3], const float c[3], const float k[3]) {
    // With x^2 + y^2 above 1 the root is NaN; every comparison below then fails and the pair is
    // rejected.
    const double ho = std::sqrt(1.0 - static_cast<double>(o[X]) * o[X] - static_cast<double>(o[Y]) * o[Y]);
    const double hc = std::sqrt(1.0 - static_cast<double>(c[X]) * c[X] - static_cast<double>(c[Y]) * c[Y]);
    const double o_up = o[Z] - ho, o_down = o[Z] + ho, c_up = c[Z] - hc, c_down = c[Z] + hc;
    const double s = std::fabs(o_up - o_down) + std::fabs(c_up - c_down);

    struct Pairing {
        double d, offset;
        int direction;
    };
    // The direction belongs to the new orientation `c`. For z = 1.1 turned to -0.9 with x = y = 0,
    // o_up = 0.1, o_down = 2.1, c_up = -1.9 and c_down = 0.1, so s = 4. The distances are 2, 4, 2
    // and 0: the last pairing wins with offset 0.1, direction -1.
    const Pairing pairings[4] = {
        {std::fabs(o_up - c_up), (o_up + c_up) / 2, 1},
        {std::fabs(o_down - c_up), (o_down + c_up) / 2, 1},
        {std::fabs(o_down - c_down), (o_down + c_down) / 2, -1},
        {std::fabs(o_up - c_down), (o_up + c_down) / 2, -1},
    };
    auto unit = [](const float v[3], double off) {
        double g = static_cast<double>(v[X]) * v[X] + static_cast<double>(v[Y]) * v[Y] + (v[Z] - off) * (v[Z] - off);
        return 0.8 < g && g < 1.2;
    };
    bool ok = false;
    for (int i = 0; i < 4; i++) {
        const Pairing& p = pairings[i];
        double m = HUGE_VAL;
        for (int j = 0; j < 4; j++)
            if (j != i) m = std::fmin(m, pairings[j].d);
        // The winner must lead the runner-up `m` by more than 0.04 * s, so at most one pairing
        // passes. If none does, z_offset and direction keep their values.
        if (p.d <= m && p.d < 0.08 * s && unit(k, p.offset) && unit(c, p.offset) && m - p.d > 0.04 * s &&
            m > 0.08 * s) {
            st->z_offset = static_cast<float>(p.offset);
            st->direction = p.direction;
            ok = true;
        }
    }
    return ok;
}

// Callers pass pair_test's result as `ok`, so z_offset already holds the new estimate when it is
// stored here.
void store_candidate(CaliState* st, bool ok) {
    if (st->candidate_count < CALI_CANDIDATES && ok) {
        st->candidates[st->candidate_count++] = st->z_offset;
    } else if (st->candidate_count >= CALI_CANDIDATES) {
        st->candidate_count = 0;
        st->candidates[0] = st->z_offset;
    }
}

// The trimmed mean of the five candidates: without the largest and the smallest.
float trimmed_mean(const float* c) {
    float sum = 0, hi = c[0], lo = c[0];
    for (int i = 0; i < CALI_CANDIDATES; i++) {
        sum += c[i];
        hi = std::fmax(hi, c[i]);
        lo = std::fmin(lo, c[i]);
    }
    return (sum - hi - lo) / 3;
}

void copy3(float* to, const float* from) { memcpy(to, from, 3 * sizeof(float)); }

// Same orientation as the previous still window: a slow tilt. Its extremes give
// a turn reference for the pair test; 500 still windows in a row give a
// long-window estimate. `v` becomes the long-window variance when computed.
void same_orientation(CaliState* st, const float m[3], float r, float* v) {
    // still_window runs on each further still sample, so tilt_n counts samples whose windows
    // overlap, not separate rests.
    if (++st->tilt_n == 1) {
        copy3(st->zmax_sample, m);
        copy3(st->zmin_sample, m);
    }
    for (int a = 0; a < 3; a++) {
        st->sum[a] += m[a];
        st->sum_sq[a] += m[a] * m[a];
    }
    if (m[Z] > st->zmax_sample[Z]) copy3(st->zmax_sample, m);
    if (m[Z] < st->zmin_sample[Z]) copy3(st->zmin_sample, m);

    float turn_ref[3] = {0, 0, 0};
    if (st->tilt_n > 1) {
        // Exact equality works because the extreme was just copied from `m` if this window set it.
        // The reference is the opposite extreme, more than 0.3 g away.
        if (m[Z] == st->zmin_sample[Z] && st->zmax_sample[Z] - m[Z] > 0.3) {
            copy3(turn_ref, st->zmax_sample);
            st->turn = 1;
        } else if (m[Z] == st->zmax_sample[Z] && m[Z] - st->zmin_sample[Z] > 0.3) {
            copy3(turn_ref, st->zmin_sample);
            st->turn = 1;
        }
    }
    if (st->turn) {
        // turn_ref is a local copy, so clearing first loses nothing; it also drops `turn`, so one
        // turn is tested once.
        clear_tilt(st);
        store_candidate(st, pair_test(st, turn_ref, m, st->prev));
    }

    if (st->tilt_n > 499) {
        float lv[3];
        // Sample variance from running sums: 249500 = 500 * 499.
        for (int a = 0; a < 3; a++) lv[a] = (500 * st->sum_sq[a] - st->sum[a] * st->sum[a]) / 249500;
        *v = max3(lv[X], lv[Y], lv[Z]);
        if (*v < 0.004) {
            // Uses the direction left by the previous step. Face down with mean z = -0.95 and r =
            // 1 gives 0.05.
            st->z_offset = st->direction == -1 ? m[Z] + std::sqrt(r) : m[Z] - std::sqrt(r);
            // Joins a set that a pair test has begun. Otherwise the value sits uncounted in slot
            // 0, where the next accepted pair overwrites it.
            if (st->candidate_count >= 1 && st->candidate_count <= 4) {
                st->candidates[st->candidate_count++] = st->z_offset;
            } else {
                st->candidate_count = 0;
                st->candidates[0] = st->z_offset;
            }
        }
        clear_tilt(st);
    }
}

// The first still window: no pair yet, a first guess from the face-up sign
// (no stored offset) or from the window itself.
void first_window(CaliState* st, const float m[3], float r, const float sample[3], const float var[3]) {
    // Besides serving the next comparison, a non-zero prev marks that a first window has been
    // seen.
    copy3(st->prev, m);
    const float h = st->direction == -1 ? -std::sqrt(r) : std::sqrt(r);
    if (st->no_file) {
        st->z_offset = m[Z] - static_cast<float>(st->face_up) * h;
        if (st->log) st->log("calvix dynamicCali no aoz file, default z up, zOffset = %f\n", st->z_offset);
        st->first_flip_pending = 1;
    } else if (std::fabs(sample[X]) < 0.3 && std::fabs(sample[Y]) < 0.3 && var[X] < 0.02 && var[Y] < 0.02 &&
               var[Z] < 0.02) {
        if (st->prev[Z] - 0.0 < 0) {
            st->z_offset = st->prev[Z] + h;
            if (st->log) st->log("calvix dynamicCali there is aoz file z down\n");
        } else {
            st->z_offset = st->prev[Z] - h;
            if (st->log) st->log("calvix dynamicCali there is aoz file z up\n");
        }
    } else {
        st->z_offset = st->default_z_offset;
        if (st->log) st->log("calvix dynamicCali there is aoz file default zOffset = %f\n", st->z_offset);
    }
}

// A still window. Returns false on a glitch (the call ends at once).
bool still_window(CaliState* st, const float sample[3], const float var[3], float* v, float* valid) {
    float m[3] = {mean_of(st->window[X]), mean_of(st->window[Y]), mean_of(st->window[Z])};
    float r = 1 - m[X] * m[X] - m[Y] * m[Y];
    // Means longer than 1 g in X and Y are scaled to length 0.9999, which keeps the roots in
    // pair_test real.
    if (r < 0) {
        const float scale = static_cast<float>(0.9999 / std::sqrt(m[X] * m[X] + m[Y] * m[Y]));
        m[X] *= scale;
        m[Y] *= scale;
        r = 0;
        clear_tilt(st);
    }

    if (st->prev[X] == 0 && st->prev[Y] == 0 && st->prev[Z] == 0) {
        first_window(st, m, r, sample, var);
        *valid = 0;
    } else {
        const float jump = std::fabs(m[Z] - st->prev[Z]);
        if (jump <= 0.2) {
            same_orientation(st, m, r, v);
        } else if (jump > 2.4) {
            // All zero is the "none" mark, so the next still window goes to first_window.
            memset(st->prev, 0, sizeof st->prev);
            return false;
        } else {  // a flip
            // The old orientation doubles as the check vector.
            store_candidate(st, pair_test(st, st->prev, m, st->prev));
            clear_tilt(st);
        }
        if (st->candidate_count >= CALI_CANDIDATES) {
            // Only the count is cleared; the five values stay in place for the trimmed mean.
            st->candidate_count = 0;
            *valid = trimmed_mean(st->candidates);
        } else {
            *valid = 0;
        }
        // Must follow the pair tests, which read the old means.
        copy3(st->prev, m);
        // Without a stored offset, the first counted candidate is published at once instead of
        // waiting for five.
        if (st->first_flip_pending && st->candidate_count > 0) {
            st->first_flip_pending = 0;
            if (st->log)
                st->log("calvix there is no aoz file, use the first flip offset validOffset = %f\n", st->candidates[0]);
            *valid = st->candidates[0];
        }
    }

    // The latest sample overrides the direction set by pair_test; exactly 0 keeps it.
    const float c = sample[Z] - st->z_offset;
    if (c > 0) st->direction = 1;
    if (c < 0) st->direction = -1;
    return true;
}

}  // namespace

void cali_power_on(CaliState* st, CaliLogFn log) {
    memset(st, 0, sizeof *st);
    st->no_file = 1;
    st->face_up = 1;
    st->default_z_offset = 0.0f;
    st->log = log;
}

// The constants are sqrt(0.3) and 0.15 * sqrt(0.15), so the line between 0.15 and 0.3 meets both
// curves: w = 0.225 gives 0.3029. Below 0.15 the result falls to 0 without the steep slope of a
// square root.
float cali_zmap(float x, float y, float sign) {
    const float w = std::fabs(1 - x * x - y * y);
    float v;
    if (w <= 0.15)
        v = w * std::sqrt(w);
    else if (w <= 0.3)
        v = static_cast<float>(((w - 0.15) * 0.5477225575051661 + (0.3 - w) * 0.05809475019311125) / 0.15);
    else
        v = std::sqrt(w);
    return sign <= 0 ? -v : v;
}

int cali_step(CaliState* st, float sample[3], CaliOutput* out) {
    // Runs before the sample is used, so this sample becomes entry 0 of the emptied window.
    if (st->reset_request) reset(st);

    for (int a = 0; a < 3; a++) sample[a] = smooth(&st->filter[a], sample[a]);
    const float x = sample[X], y = sample[Y], z = sample[Z];

    if (st->window_index < CALI_WINDOW) {
        for (int a = 0; a < 3; a++) st->window[a][st->window_index] = sample[a];
        if (++st->window_index == CALI_WINDOW) st->window_full = 1;
    } else {
        // This call stores nothing, but the full window is still evaluated below.
        st->window_index = 0;  // the next sample overwrites entry 0
    }

    float corrected;
    float valid = 0;
    if (!st->window_full) {
        corrected = cali_zmap(x, y, z);
    } else {
        const float var[3] = {variance_of(st->window[X]), variance_of(st->window[Y]), variance_of(st->window[Z])};
        float v = max3(var[X], var[Y], var[Z]);
        // A variance of exactly 0 counts as moving. From power-on the tenth still result comes at
        // call 29 at the earliest, as the window fills at call 20.
        if (v > 0 && v <= 0.02) {
            if (st->still_count < CALI_STILL_MAX) st->still_count++;
        } else {
            st->still_count = 0;
            clear_tilt(st);
        }
        if (st->still_count >= CALI_STILL_MAX && !still_window(st, sample, var, &v, &valid)) return 0;

        const float c = z - st->z_offset;
        // `v` may have been replaced by the long-window variance in same_orientation.
        corrected = v < 0.02 ? cali_zmap(x, y, c) : c;
    }

    const float magnitude = std::sqrt(x * x + y * y + corrected * corrected);
    // A vector far from 1 g gets the fixed value 0.5 in place of its Z.
    if (magnitude < 0.6 || magnitude > 1.4) corrected = 0.5f;
    out->z_offset = st->z_offset;
    out->valid_offset = valid;
    out->corrected_z = corrected;
    if (st->z_offset == 0) return 0;
    return valid != 0 ? 2 : 1;
}

// Set up during static initialisation with a null log, so this instance logs nothing unless `log`
// is set later.
CaliState g_cali = [] {
    CaliState st;
    cali_power_on(&st, nullptr);
    return st;
}();

int dynamicCali(float sample[3], CaliOutput* out) { return cali_step(&g_cali, sample, out); }

// Read only by a first window while no_file is set; a reset keeps the value but clears that flag.
int SetDefaultFaceUp(int v) {
    g_cali.face_up = v;
    return 1;
}
