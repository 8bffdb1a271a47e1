// DSP-1 built-in arithmetic: the fixed-point computation behind each built-in
// command, bit for bit (Q15 mantissas with separate exponents, a coarse sine
// table corrected to first order, Newton reciprocals, square-root nodes). The
// command protocol around it lives in dsp1.cpp.
#include <cmath>
#include <cstring>

#include "runtime/coproc/dsp1.h"

namespace {

// Answers one DSP-1 command at a time: dsp1_hle_compute checks counts and pointers, turns the
// words into signed q, runs the command's arithmetic and copies r out only when it succeeded.
// Commands that need range carry a number as a mantissa times a power of two; dsp1_normalize and
// dsp1_inverse make such pairs, mul combines the mantissas while the exponents are added, and
// denorm turns a pair back into 16 bits. The one state kept between commands is Dsp1Projection:
// $02 fills it, and $06 and $0A fail until that has succeeded.
constexpr double kPi = 3.14159265358979323846;

// Keeps the low 16 bits, so an overflow wraps instead of saturating: 0x8001 becomes -32767.
inline int16_t s16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Q15 product with an arithmetic shift, kept to 16 bits.
inline int16_t mul(int32_t a, int32_t b) { return s16((static_cast<int16_t>(a) * static_cast<int16_t>(b)) >> 15); }

// Zero bits below bit 15 before the first significant one (15 for 0 and -1).
int lz15(int16_t v) {
    // Inverting a negative value turns its repeated sign bits into zeros, so both signs share one
    // count.
    uint16_t x = static_cast<uint16_t>(v < 0 ? ~v : v);
    int n = 0;
    while (n < 15 && !(x & (0x4000u >> n))) n++;
    return n;
}

// Counts like lz15 but from bit 29 down: 1 gives 29, while 0 and -1 give 30.
int lz30(int32_t v) {
    uint32_t x = static_cast<uint32_t>(v < 0 ? ~v : v);
    int n = 0;
    while (n < 30 && !(x & (0x20000000u >> n))) n++;
    return n;
}

// A 32-bit value as a 16-bit mantissa and its shift count.
int16_t norm32(int32_t v, int *count) {
    int n = lz30(v);
    // The top significant bit moves to bit 29 and then to bit 14, so v is about m * 2^(15 - n).
    // For v = 1, n is 29 and m is 0x4000.
    int16_t m = s16(static_cast<int32_t>((static_cast<uint32_t>(v) << n) >> 15));
    // At a shift of 4 the mantissa is v >> 11, so this clears its own low four bits: 0x4ABC
    // becomes 0x4AB0.
    if (n == 4) m = s16(m - ((static_cast<uint32_t>(v & 0xFFFF) >> 11) & 15));
    *count = n;
    return m;
}

// A mantissa with its exponent as a plain Q15 value, saturating upwards.
int16_t denorm(int e, int16_t m) {
    if (e > 0) return m > 0 ? 0x7FFF : (m < 0 ? s16(0x8001) : 0);
    // A shift of 16 or more gives 0 for negative mantissas too, where a plain arithmetic shift
    // would leave -1.
    if (e < 0) return -e < 16 ? s16(m >> -e) : 0;
    return m;
}

// A shift of 0 is not the identity: it multiplies by 0x7FFF, which takes 1 off a positive value
// (0x4000 becomes 0x3FFF).
int16_t shift_right(int16_t v, int s) {
    if (s >= 16) return 0;
    if (s >= 1) return s16(v >> s);
    return mul(v, 0x7FFF);
}

// The value normalised: mantissa << lz15 as 16 bits.
inline int16_t normalised(int16_t v) { return s16(v << lz15(v)); }

// The floating-point root is only an estimate; the two loops move it to the exact floor.
uint64_t isqrt64(uint64_t v) {
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) r--;
    while ((r + 1) * (r + 1) <= v) r++;
    return r;
}

struct Counts { uint8_t command, params, results; };
constexpr Counts kCounts[] = {
    {0x00, 2, 1}, {0x20, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x10, 2, 2}, {0x06, 3, 3},
    {0x08, 3, 2}, {0x0C, 3, 2}, {0x0A, 1, 4}, {0x18, 4, 1}, {0x28, 3, 1}, {0x80, 0, 0},
};

// $02: projection set-up. Fails for a zenith beyond +-$3800.
bool projection_setup(Dsp1Projection *p, const int16_t *q, int16_t *r) {
    // Cleared before the range check, so a refused set-up also disables the projection from an
    // earlier one.
    p->valid = 0;
    // The bias maps -$3800..$3800 onto 0..$7000, so one unsigned compare checks both ends: $3801
    // gives $7001 and fails.
    if (((static_cast<uint16_t>(q[6]) + 0x3800) & 0xFFFF) > 0x7000) return false;
    p->sa = dsp1_sin(q[5]);
    p->ca = dsp1_cos(q[5]);
    p->sz = dsp1_sin(q[6]);
    p->cz = dsp1_cos(q[6]);
    p->nx = mul(p->sz, s16(-p->sa));
    p->ny = mul(p->ca, p->sz);
    p->nz = mul(p->cz, 0x7FFF);

    // c lies q[3] along the direction (nx, ny, nz) from the point q[0..2]; g then steps back from
    // c by q[4] and is the origin project subtracts.
    int16_t cx = s16(q[0] + mul(q[3], p->nx));
    int16_t cy = s16(q[1] + mul(q[3], p->ny));
    int16_t cw = s16(q[2] + mul(q[3], p->nz));
    p->gx = s16(cx - mul(p->nx, q[4]));
    p->gy = s16(cy - mul(p->ny, q[4]));
    p->gz = s16(cw - mul(p->nz, q[4]));
    p->screen_distance = q[4];
    dsp1_normalize(q[4], 0, &p->screen_mantissa, &p->screen_exponent);
    dsp1_normalize(cw, 0, &p->plane_mantissa, &p->plane_exponent);

    int16_t i, j, nm, ne;
    // Follows the direction from c down to height 0: cw / cz times sz is the horizontal distance
    // covered. This overwrites cx and cy, so g has to be taken before it.
    dsp1_inverse(p->cz, 0, &i, &j);
    dsp1_normalize(mul(i, p->plane_mantissa), s16(j + p->plane_exponent), &nm, &ne);
    int16_t k2 = mul(p->sz, denorm(ne, nm));
    cx = s16(cx + mul(p->sa, k2));
    cy = s16(cy - mul(p->ca, k2));

    p->vertical_offset = mul(q[4], p->cz);
    int16_t i2, j2, m1, e1, m2, e2;
    // r[1] is -(q[4] * cz) / sz, the line number at which raster's divisor sz * line +
    // vertical_offset reaches 0. The exponent of 1 / sz is passed through the normalising step.
    dsp1_inverse(p->sz, 0, &i2, &j2);
    dsp1_normalize(p->vertical_offset, j2, &m1, &e1);
    dsp1_normalize(mul(m1, i2), e1, &m2, &e2);
    r[0] = 0;
    r[1] = denorm(e2, s16(-m2));
    r[2] = cx;
    r[3] = cy;
    dsp1_inverse(p->cz, 0, &p->secant_mantissa, &p->secant_exponent);
    p->valid = 1;
    return true;
}

// $06: a 3-D point to screen coordinates and scale.
bool project(const Dsp1Projection *p, const int16_t *q, int16_t *r) {
    if (!p->valid) return false;
    int n[3];
    int16_t m[3];
    const int16_t g[3] = {p->gx, p->gy, p->gz};
    for (int axis = 0; axis < 3; axis++) {
        // Halving the mantissa leaves headroom for the three-term sums below; the count drops by
        // one to keep the same value.
        m[axis] = s16(norm32(static_cast<int32_t>(q[axis]) - g[axis], &n[axis]) >> 1);
        n[axis] -= 1;
    }
    // The smallest count belongs to the largest component. The others are shifted right to its
    // scale: counts 14, 16 and 15 give shifts of 0, 2 and 1.
    int e = n[0] < n[1] ? n[0] : n[1];
    if (n[2] < e) e = n[2];
    int16_t x = shift_right(m[0], n[0] - e), y = shift_right(m[1], n[1] - e), z = shift_right(m[2], n[2] - e);

    int64_t t = s16(-(mul(p->nz, z) + mul(p->ny, y) + mul(p->nx, x)));
    // t becomes twice the depth along the normal and is halved again when u is formed. e runs from
    // 13 to 29, so the shift lies between 3 and -13.
    int shift = 16 - e;
    if (shift >= 0) t *= static_cast<int64_t>(1) << shift;
    else t >>= -shift;
    // A right shift rounds small negative depths to -1, not 0; they are taken as 0.
    if (t == -1) t = 0;
    int32_t u = static_cast<int32_t>(static_cast<uint32_t>((t >> 1) + static_cast<uint16_t>(p->screen_distance)));

    int count;
    int16_t c = norm32(u, &count);
    int a = 15 - count;
    int16_t im, ie;
    dsp1_inverse(c, 0, &im, &ie);
    // s is the perspective factor, screen distance over depth; its leading zeros are removed only
    // after it has been multiplied into h and v.
    int16_t s = mul(im, p->screen_mantissa);
    int base = shift + p->screen_exponent - a;

    int16_t h = s16(mul(mul(p->ca, 0x7FFF), x) + mul(mul(p->sa, 0x7FFF), y));
    int16_t hp = mul(h, s);
    r[0] = denorm(base - lz15(hp), normalised(hp));
    int16_t v = s16(mul(mul(p->ca, p->cz), y) + mul(mul(s16(-p->sz), 0x7FFF), z) + mul(mul(s16(-p->sa), p->cz), x));
    int16_t vp = mul(v, s);
    r[1] = denorm(base - lz15(vp), normalised(vp));
    // The extra -7 leaves about 8 fraction bits. With screen distance and depth both 256, s is
    // 0x3FFF, normalised 0x7FFE, and the result is 0xFF.
    r[2] = denorm(ie - lz15(s) + p->screen_exponent - a - 7, normalised(s));
    return true;
}

// $0A: the mode-7 matrix of one screen line.
bool raster(const Dsp1Projection *p, const int16_t *q, int16_t *r) {
    if (!p->valid) return false;
    int16_t im, ie;
    // The exponent of 7 makes the reciprocal 128 times smaller. A divisor of 0 returns exponent
    // 47, which drives c to the limit for a non-zero plane height.
    dsp1_inverse(s16(mul(p->sz, q[0]) + p->vertical_offset), 7, &im, &ie);
    int16_t c1 = mul(p->plane_mantissa, im);
    int16_t c = denorm(ie + p->plane_exponent - lz15(c1), normalised(c1));
    // d is c divided by cz. It starts from the raw product c1, because c has already been shifted
    // and possibly saturated.
    int16_t d1 = mul(p->secant_mantissa, c1);
    int16_t d = denorm(ie + p->plane_exponent + p->secant_exponent - lz15(d1), normalised(d1));
    r[0] = mul(p->ca, c);
    r[1] = mul(s16(-p->sa), d);
    r[2] = mul(p->sa, c);
    r[3] = mul(p->ca, d);
    return true;
}

// $28: the length of a vector through interpolated square-root nodes.
bool distance(const int16_t *q, int16_t *r) {
    int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(q[0] * q[0]) + static_cast<uint32_t>(q[1] * q[1]) +
                                       static_cast<uint32_t>(q[2] * q[2]));
    if (sum == 0) {
        r[0] = 0;
        return true;
    }
    int m = lz30(sum), unused;
    int16_t v = norm32(sum, &unused);
    // An even count lets the root be scaled by the whole shift m >> 1. Halving for odd counts puts
    // k in 16..31, while even counts give 32..63.
    if (m & 1) v = s16(v >> 1);
    int k = v >> 9;
    if (k < 16 || k > 63) return false;  // the sum overflowed 32 bits
    int32_t a = dsp1_sqrt_node(k), b = dsp1_sqrt_node(k + 1);
    // Interpolates between nodes k and k + 1 by the low 9 bits of v. For (8, 0, 0) the sum is 64,
    // m is 23, k is 16, w is 16383, and 16383 >> 11 gives 7.
    int32_t w = (((b - a) * (v & 0x1FF)) >> 9) + a;
    if (v & 0x200) w = w + a - b;
    r[0] = s16(w >> (m >> 1));
    return true;
}

}  // namespace

int dsp1_hle_word_counts(uint8_t command, int *params, int *results) {
    for (const Counts &c : kCounts) {
        if (c.command != command) continue;
        if (params) *params = c.params;
        if (results) *results = c.results;
        return 1;
    }
    return 0;
}

// Zeroing also clears valid, so $06 and $0A fail until the next $02.
void dsp1_hle_clear_projection(Dsp1Projection *projection) {
    if (projection) std::memset(projection, 0, sizeof *projection);
}

// Ignoring the low byte leaves 256 steps per full turn of 65536. A quarter turn, 0x4000, would be
// 32768 and is held at 32767.
int16_t dsp1_sin_coarse(int16_t angle) {
    double x = std::sin(static_cast<int16_t>(angle & 0xFF00) * kPi / 32768.0) * 32768.0;
    if (x >= 32767.0) return 32767;
    if (x <= -32768.0) return -32768;
    return static_cast<int16_t>(x);  // truncated toward zero
}

namespace {
// First-order correction from the angle's low byte (102944 / 32768 ~ pi).
inline int32_t fine_step(int16_t angle) { return ((angle & 0xFF) * 102944) >> 15; }
}  // namespace

int16_t dsp1_sin(int16_t angle) {
    // -32768 negates to itself in 16 bits, so without this case the recursion below would not end.
    if (angle == INT16_MIN) return 0;
    if (angle < 0) return s16(-dsp1_sin(s16(-angle)));
    // sin(a + d) is taken as sin(a) + cos(a) * d. Angle 0x0080 gives 0 + (32767 * 402 >> 15) =
    // 401.
    int32_t v = dsp1_sin_coarse(angle) + ((dsp1_sin_coarse(s16(angle + 0x4000)) * fine_step(angle)) >> 15);
    return s16(v > 0x7FFF ? 0x7FFF : v);
}

int16_t dsp1_cos(int16_t angle) {
    if (angle == INT16_MIN) return INT16_MIN;
    if (angle < 0) return dsp1_cos(s16(-angle));
    int32_t v = dsp1_sin_coarse(s16(angle + 0x4000)) - ((dsp1_sin_coarse(angle) * fine_step(angle)) >> 15);
    return s16(v < -0x8000 ? -0x7FFF : v);
}

void dsp1_inverse(int16_t a, int16_t e, int16_t *out_mantissa, int16_t *out_exponent) {
    if (a == 0) {
        *out_mantissa = 0x7FFF;
        *out_exponent = 47;
        return;
    }
    int sign = a < 0 ? -1 : 1;
    // 32768 does not fit in Q15, so -32768 is treated as -32767.
    int32_t d = a == INT16_MIN ? 0x7FFF : (a < 0 ? -a : a);
    int32_t exponent = e;
    while (d < 0x4000) {
        d <<= 1;
        exponent--;
    }
    int16_t mantissa;
    if (d == 0x4000) {
        // The reciprocal of one half needs mantissa 1.0, just out of Q15 range, so the positive
        // case uses 0x7FFF. The negative case uses -0.5 and an exponent one higher.
        if (sign > 0) {
            mantissa = 0x7FFF;
        } else {
            mantissa = s16(0xC000);
            exponent--;
        }
    } else {
        // The seed uses only the top bits of d. For d up to 0x407F it comes out as 0x8000 and is
        // clamped to fit.
        uint32_t t = static_cast<uint32_t>(d) & 0xFF80;
        uint32_t h0 = (t / 2 + 0x20000000u) / t;
        int32_t h = h0 > 0x7FFF ? 0x7FFF : static_cast<int32_t>(h0);
        // Each step computes h = 2 * (h - h * h * d) in Q15. For d = 0x6000 the seed 21845 becomes
        // 21846 and stays there; with exponent 1 that is about 1 / 0.75.
        for (int step = 0; step < 2; step++) {
            int32_t x = (h * d) >> 15;
            int32_t y = -(x * h) >> 15;
            h = s16(2 * s16(h + y));
        }
        mantissa = s16(sign * h);
    }
    *out_mantissa = mantissa;
    *out_exponent = s16(1 - exponent);
}

void dsp1_normalize(int16_t value, int16_t exponent, int16_t *out_mantissa, int16_t *out_exponent) {
    int n = lz15(value);
    *out_mantissa = s16(value << n);
    *out_exponent = s16(exponent - n);
}

// Gives the square root of node / 64 in Q15, rounded down: node 16 is 16383 and node 64 is 32767.
int16_t dsp1_sqrt_node(int node) {
    uint64_t v = (static_cast<uint64_t>(static_cast<uint32_t>(node)) * 0x3FFF0005ull) >> 6;
    return s16(static_cast<int32_t>(isqrt64(v)));
}

int dsp1_hle_compute(Dsp1Projection *projection, uint8_t command, const uint16_t *params, int param_count,
                     uint16_t *results, int room, int *result_count) {
    int want_params = 0, want_results = 0;
    if (!dsp1_hle_word_counts(command, &want_params, &want_results)) return 0;
    // The parameter count must match exactly, while room may exceed the need.
    if (param_count != want_params || room < want_results) return 0;
    if ((want_params && !params) || (want_results && !results) || !result_count) return 0;
    if ((command == 0x02 || command == 0x06 || command == 0x0A) && !projection) return 0;

    int16_t q[7] = {};
    for (int i = 0; i < want_params; i++) q[i] = static_cast<int16_t>(params[i]);
    int16_t r[4] = {};
    bool ok = true;
    switch (command) {
    case 0x00: r[0] = mul(q[0], q[1]); break;
    case 0x20: r[0] = s16(mul(q[0], q[1]) | 1); break;
    case 0x04:
        r[0] = mul(dsp1_sin(q[0]), q[1]);
        r[1] = mul(dsp1_cos(q[0]), q[1]);
        break;
    case 0x0C: {
        int16_t s = dsp1_sin(q[0]), c = dsp1_cos(q[0]);
        r[0] = s16(mul(q[1], c) + mul(q[2], s));
        r[1] = s16(mul(q[2], c) - mul(q[1], s));
        break;
    }
    case 0x08: {
        uint32_t sum = static_cast<uint32_t>(q[0] * q[0]) + static_cast<uint32_t>(q[1] * q[1]) +
                       static_cast<uint32_t>(q[2] * q[2]);
        // The two words are the low and high half of twice the sum, since sum >> 15 equals (2 *
        // sum) >> 16. (256, 0, 0) gives 0 and 2.
        r[0] = s16(static_cast<int32_t>(sum * 2));
        r[1] = s16(static_cast<int32_t>(sum >> 15));
        break;
    }
    case 0x18: {
        // Three squares can exceed 31 bits, so the sum is kept in 64 bits; it is negative when the
        // vector is shorter than q[3].
        int64_t sum = int64_t{q[0]} * q[0] + int64_t{q[1]} * q[1] + int64_t{q[2]} * q[2] - int64_t{q[3]} * q[3];
        r[0] = s16(static_cast<int32_t>(sum >> 15));
        break;
    }
    case 0x10: dsp1_inverse(q[0], q[1], &r[0], &r[1]); break;
    case 0x28: ok = distance(q, r); break;
    case 0x02: ok = projection_setup(projection, q, r); break;
    case 0x06: ok = project(projection, q, r); break;
    case 0x0A: ok = raster(projection, q, r); break;
    case 0x80: break;
    default: ok = false; break;
    }
    // A failed command leaves results and *result_count untouched.
    if (!ok) return 0;
    for (int i = 0; i < want_results; i++) results[i] = static_cast<uint16_t>(r[i]);
    *result_count = want_results;
    return 1;
}
