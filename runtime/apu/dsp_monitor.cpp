// S-DSP shadow monitor: the float resynthesis of the 8 voices, the loudness
// contour windows with their lagged correlation, calibration of the shadow
// level, and the in-use/degraded switching. Runs inside dsp_run_sample on
// the emulation thread; the echo is added afterwards to whichever mix is
// audible, and the S-DSP's voice mask (when attached) still decides last.
#include "runtime/apu/dsp_monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/apu/dsp.h"

namespace {

// Share of the gap a level follower closes per sample: a time constant of about 133 samples, or
// roughly two points of 64 samples.
const float kFollow = 0.0075f;
// On the scale where full output is 1.0, so about 66 of 32768.
const double kQuietLevel = 0.002;
// Must be at least kMaxLag: the shadow window starts at kFirstPoint - lag, which reaches index 0
// at lag 56.
const int kFirstPoint = 56;
const double kPoints = SHADOW_MONITOR_POINTS; // the largest lag: points 56..1023 are compared
const int kMaxLag = 56;

// Runs from p1 at t = 0 to p2 at t = 1; p0 and p3 only shape the slopes.
float catmull_rom(float p0, float p1, float p2, float p3, float t) {
    return 0.5f * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                   (3 * p1 - p0 - 3 * p2 + p3) * t * t * t);
}

// Pearson correlation of a[0..n) and b[0..n) (one side of the points), each
// about its own mean; false when either variance is too small to count.
bool pearson(const float (*a)[2], const float (*b)[2], int side, int n, double *r) {
    double ma = 0, mb = 0;
    for (int i = 0; i < n; i++) {
        ma += a[i][side];
        mb += b[i][side];
    }
    ma /= n;
    mb /= n;
    double cov = 0, va = 0, vb = 0;
    for (int i = 0; i < n; i++) {
        double da = a[i][side] - ma, db = b[i][side] - mb;
        cov += da * db;
        va += da * da;
        vb += db * db;
    }
    // Also keeps the division below away from zero; `*r` is left untouched on false.
    if (va / n <= 1e-12 || vb / n <= 1e-12) return false;
    *r = cov / std::sqrt(va * vb);
    return true;
}

double mean_square_deviation(const float (*p)[2], int side) {
    double m = 0;
    for (int i = 0; i < SHADOW_MONITOR_POINTS; i++) m += p[i][side];
    m /= kPoints;
    double s = 0;
    for (int i = 0; i < SHADOW_MONITOR_POINTS; i++) s += (p[i][side] - m) * (p[i][side] - m);
    return s / kPoints;
}

double mean_level(const float (*p)[2]) {
    double s = 0;
    for (int i = 0; i < SHADOW_MONITOR_POINTS; i++) s += p[i][0] + p[i][1];
    return s / (2.0 * kPoints);
}

// The best side-averaged correlation over lags 0, 2, ..., 56 of the shadow
// behind the canonical contour; 1 for a flat canonical contour.
double window_correlation(const DspShadowMonitor *m) {
    // A steady level has no contour to correlate, so such a window is judged by its level ratio
    // alone.
    if (mean_square_deviation(m->canon_points, 0) <= 1e-10 && mean_square_deviation(m->canon_points, 1) <= 1e-10)
        return 1.0;
    const int n = SHADOW_MONITOR_POINTS - kFirstPoint;
    bool any = false;
    double best = 0;
    for (int lag = 0; lag <= kMaxLag; lag += 2) {
        double sum = 0;
        int sides = 0;
        for (int side = 0; side < 2; side++) {
            double r;
            // Canonical point 56 + i meets shadow point 56 + i - lag, 968 pairs at each lag. A
            // side without variation is left out of the average, so hard-panned sound is judged on
            // the side that carries it.
            if (pearson(m->canon_points + kFirstPoint, m->shadow_points + kFirstPoint - lag, side, n, &r)) {
                sum += r;
                sides++;
            }
        }
        if (sides == 0) continue;
        double r = sum / sides;
        // `any` lets the first usable lag replace the initial 0 even when its correlation is
        // negative.
        if (!any || r > best) best = r;
        any = true;
    }
    return any ? best : 0.0;
}

int clamp16(float v) {
    // Truncate toward zero, then saturate; NaN counts as silence.
    if (!(v == v)) return 0;
    // Saturation comes before the cast because converting an out-of-range float to int is
    // undefined.
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int>(v);
}

}  // namespace

extern "C" {

void shadow_monitor_synth(const DspShadowMonitor *m, const Dsp *d, float *left, float *right) {
    float l = 0, r = 0;
    for (int v = 0; v < 8; v++) {
        const DspVoice &voice = d->voices[v];
        float sample;
        if (voice.use_noise) {
            sample = d->noise;
        } else {
            // i is 0..15, so i + 3 ends at 18, the buffer's last entry. A fourth point would lie
            // beyond it, hence p2 is passed twice.
            int i = voice.pitch_counter >> 12;
            float t = static_cast<float>((voice.pitch_counter >> 4) & 255) / 256.0f;
            float p0 = voice.decode_buffer[i + 1], p1 = voice.decode_buffer[i + 2], p2 = voice.decode_buffer[i + 3];
            sample = catmull_rom(p0, p1, p2, p2, t) * 0.5f;
        }
        // Example: an interpolated 16000 is halved to 8000, envelope 1024 makes it 4000, and
        // volume 64 leaves 4000 for the master volume. Noise enters without the halving.
        float level = sample * voice.envelope / 2048.0f;
        l += level * voice.volume_left / 64.0f;
        r += level * voice.volume_right / 64.0f;
    }
    *left = l * d->master_volume_left / 128.0f * m->shadow_gain;
    *right = r * d->master_volume_right / 128.0f * m->shadow_gain;
}

int shadow_monitor_window(DspShadowMonitor *m, float cl, float cr, float sl, float sr, double *correlation,
                          double *level_ratio) {
    // Followers track absolute values, so loudness is compared and not waveform, and phase
    // differences between the mixes don't matter.
    m->canon_follow_left += kFollow * (std::fabs(cl) - m->canon_follow_left);
    m->canon_follow_right += kFollow * (std::fabs(cr) - m->canon_follow_right);
    m->shadow_follow_left += kFollow * (std::fabs(sl) - m->shadow_follow_left);
    m->shadow_follow_right += kFollow * (std::fabs(sr) - m->shadow_follow_right);
    if (++m->tick_count < SHADOW_MONITOR_POINT_SAMPLES) return 0;
    m->tick_count = 0;
    // Points are stored in time order from index 0, which the lagged comparison relies on.
    uint32_t p = m->point_count % SHADOW_MONITOR_POINTS;
    m->canon_points[p][0] = m->canon_follow_left;
    m->canon_points[p][1] = m->canon_follow_right;
    m->shadow_points[p][0] = m->shadow_follow_left;
    m->shadow_points[p][1] = m->shadow_follow_right;
    if (++m->point_count < SHADOW_MONITOR_POINTS) return 0;
    m->point_count = 0;
    double canon = mean_level(m->canon_points);
    // Also keeps the divisor of the level ratio well above zero. The window is dropped and both
    // outputs stay unwritten.
    if (canon < kQuietLevel) return 0; // quiet passages count for nothing
    *correlation = window_correlation(m);
    *level_ratio = mean_level(m->shadow_points) / canon;
    return 1;
}

void shadow_monitor_judge(DspShadowMonitor *m, float cl, float cr, float sl, float sr) {
    double r = 0, q = 0;
    if (!shadow_monitor_window(m, cl, cr, sl, sr, &r, &q)) return;
    // Calibration takes windows that match in shape but not in level, six at most. They return
    // early and touch neither the pass streak nor, unless calibration succeeds, the failure count.
    if (!m->calibrated && r >= 0.7 && (q < 0.85 || q > 1.15) && q >= 0.2 && q <= 5 && m->calibration_count < 6) {
        // Holds the latest three ratios, so agreement is tested again after the fourth, fifth and
        // sixth.
        m->calibration_ratios[m->calibration_count % 3] = static_cast<float>(q);
        m->calibration_count++;
        if (m->calibration_count >= 3) {
            double mean = (m->calibration_ratios[0] + m->calibration_ratios[1] + m->calibration_ratios[2]) / 3.0;
            bool agree = true;
            for (float ratio : m->calibration_ratios) agree = agree && std::fabs(ratio - mean) <= 0.1 * mean;
            if (agree) {
                // Ratios 1.9, 2.0 and 2.1 average 2.0 and lie within 10% of it, so a gain of 1
                // becomes 0.5, effective from the next sample's synthesis.
                m->shadow_gain = static_cast<float>(std::clamp(m->shadow_gain / mean, 0.25, 4.0));
                m->calibrated = 1;
                m->fail_count = 0;
            }
        }
        return;
    }
    const bool pass = r >= 0.5 && q >= 0.55 && q <= 1.6;
    if (!m->in_use) {
        if (!pass) {
            // Entering use takes an unbroken run of passes.
            m->pass_streak = 0;
        } else if (++m->pass_streak >= m->required_windows) {
            m->in_use = 1;
            m->fail_count = 0;
        }
        return;
    }
    if (pass) {
        // A pass takes back one failure instead of clearing them: fail, fail, pass, fail, fail
        // counts 1, 2, 1, 2, 3 and ends use.
        if (m->fail_count) m->fail_count--;
        return;
    }
    if (++m->fail_count < 3) return;
    std::snprintf(m->message, sizeof m->message,
                  "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", r, q);
    m->in_use = 0;
    m->pass_streak = 0;
    m->fail_count = 0;
    // Each fallback doubles the run needed to return, for example 2, 4, 8, then 16 at most, so an
    // unstable match switches less and less often.
    m->required_windows = std::min<uint32_t>(m->required_windows * 2, SHADOW_MONITOR_MAX_WINDOWS);
}

void dsp_shadow_monitor(DspShadowMonitor *m, const Dsp *d, int left, int right, int *out_left, int *out_right) {
    *out_left = left;
    *out_right = right;
    if (!m || !m->enabled) return;
    float sl, sr;
    shadow_monitor_synth(m, d, &sl, &sr);
    const float scale = 1.0f / 32768.0f;
    // Judging continues whichever mix is audible, which is what allows a return to the shadow. It
    // precedes the choice below, so a switch applies to this same sample. Only the judge gets
    // scaled values; the output uses sl and sr in 16-bit units.
    shadow_monitor_judge(m, left * scale, right * scale, sl * scale, sr * scale);
    if (m->message[0]) {
        std::fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", m->message);
        m->message[0] = 0;
    }
    if (m->in_use) {
        *out_left = clamp16(sl);
        *out_right = clamp16(sr);
    }
}

}  // extern "C"
