// S-DSP voice, envelope, echo and mixer arithmetic: one stereo sample per
// call into the output ring. Register decoding lives here; sound RAM and the
// $F2/$F3 port belong to the APU bridge, draining the ring to the host audio.
#include "runtime/apu/dsp.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/state_stream.h"
#include "diagnostics/diagnostics.h"
#include "runtime/apu/dsp_monitor.h"

// The S-DSP's 512-entry Gaussian interpolation table, as published in the
// console's public hardware documentation (read out of the chip's ROM). For
// every fraction f the four weights G[255-f] + G[511-f] + G[256+f] + G[f]
// add up to about 2048.
extern "C" const int16_t dsp_gaussian_table[512] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    2,    2,    2,    2,    2,
    2,    2,    3,    3,    3,    3,    3,    4,    4,    4,    4,    4,    5,    5,    5,    5,
    6,    6,    6,    6,    7,    7,    7,    8,    8,    8,    9,    9,    9,    10,   10,   10,
    11,   11,   11,   12,   12,   13,   13,   14,   14,   15,   15,   15,   16,   16,   17,   17,
    18,   19,   19,   20,   20,   21,   21,   22,   23,   23,   24,   24,   25,   26,   27,   27,
    28,   29,   29,   30,   31,   32,   32,   33,   34,   35,   36,   36,   37,   38,   39,   40,
    41,   42,   43,   44,   45,   46,   47,   48,   49,   50,   51,   52,   53,   54,   55,   56,
    58,   59,   60,   61,   62,   64,   65,   66,   67,   69,   70,   71,   73,   74,   76,   77,
    78,   80,   81,   83,   84,   86,   87,   89,   90,   92,   94,   95,   97,   99,   100,  102,
    104,  106,  107,  109,  111,  113,  115,  117,  118,  120,  122,  124,  126,  128,  130,  132,
    134,  137,  139,  141,  143,  145,  147,  150,  152,  154,  156,  159,  161,  163,  166,  168,
    171,  173,  175,  178,  180,  183,  186,  188,  191,  193,  196,  199,  201,  204,  207,  210,
    212,  215,  218,  221,  224,  227,  230,  233,  236,  239,  242,  245,  248,  251,  254,  257,
    260,  263,  267,  270,  273,  276,  280,  283,  286,  290,  293,  297,  300,  304,  307,  311,
    314,  318,  321,  325,  328,  332,  336,  339,  343,  347,  351,  354,  358,  362,  366,  370,
    374,  378,  381,  385,  389,  393,  397,  401,  405,  410,  414,  418,  422,  426,  430,  434,
    439,  443,  447,  451,  456,  460,  464,  469,  473,  477,  482,  486,  491,  495,  499,  504,
    508,  513,  517,  522,  527,  531,  536,  540,  545,  550,  554,  559,  563,  568,  573,  577,
    582,  587,  592,  596,  601,  606,  611,  615,  620,  625,  630,  635,  640,  644,  649,  654,
    659,  664,  669,  674,  678,  683,  688,  693,  698,  703,  708,  713,  718,  723,  728,  732,
    737,  742,  747,  752,  757,  762,  767,  772,  777,  782,  787,  792,  797,  802,  806,  811,
    816,  821,  826,  831,  836,  841,  846,  851,  855,  860,  865,  870,  875,  880,  884,  889,
    894,  899,  904,  908,  913,  918,  923,  927,  932,  937,  941,  946,  951,  955,  960,  965,
    969,  974,  978,  983,  988,  992,  997,  1001, 1005, 1010, 1014, 1019, 1023, 1027, 1032, 1036,
    1040, 1045, 1049, 1053, 1057, 1061, 1066, 1070, 1074, 1078, 1082, 1086, 1090, 1094, 1098, 1102,
    1106, 1109, 1113, 1117, 1121, 1125, 1128, 1132, 1136, 1139, 1143, 1146, 1150, 1153, 1157, 1160,
    1164, 1167, 1170, 1174, 1177, 1180, 1183, 1186, 1190, 1193, 1196, 1199, 1202, 1205, 1207, 1210,
    1213, 1216, 1219, 1221, 1224, 1227, 1229, 1232, 1234, 1237, 1239, 1241, 1244, 1246, 1248, 1251,
    1253, 1255, 1257, 1259, 1261, 1263, 1265, 1267, 1269, 1270, 1272, 1274, 1275, 1277, 1279, 1280,
    1282, 1283, 1284, 1286, 1287, 1288, 1290, 1291, 1292, 1293, 1294, 1295, 1296, 1297, 1297, 1298,
    1299, 1300, 1300, 1301, 1302, 1302, 1303, 1303, 1303, 1304, 1304, 1304, 1304, 1304, 1305, 1305,
};

namespace {

// Envelope and noise periods in samples; 0 never steps.
const uint16_t kRate[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                            192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                            16,  12,   10,   8,    6,    5,   4,   3,   2,   1};

// Register numbers of the global rows.
enum : uint8_t {
    R_MVOLL = 0x0C, R_MVOLR = 0x1C, R_EVOLL = 0x2C, R_EVOLR = 0x3C, R_KON = 0x4C, R_KOF = 0x5C,
    R_FLG = 0x6C, R_ENDX = 0x7C, R_EFB = 0x0D, R_PMON = 0x2D, R_NON = 0x3D, R_EON = 0x4D,
    R_DIR = 0x5D, R_ESA = 0x6D, R_EDL = 0x7D
};

// Interpolation companions are process-wide: the mode, the sinc weights
// (built on the first selection of Sinc), each voice's previous block for the
// sinc taps that reach behind the current one, and each voice's enhanced
// output of the last tick.
struct DspEnhanced {
    int mode;
    bool sinc_built;
    float sinc[256][8];
    int16_t history[8][19];
    int32_t enhanced_out[8];
};
DspEnhanced g_enh = {};

inline int clamp16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

void build_sinc() {
    const double pi = 3.14159265358979323846;
    for (int r = 0; r < 256; r++) {
        double w[8], sum = 0;
        for (int k = 0; k < 8; k++) {
            double t = k - 3 - r / 256.0;
            w[k] = t == 0 ? 1.0 : std::sin(pi * t) / (pi * t) * std::sin(pi * t / 4) / (pi * t / 4);
            sum += w[k];
        }
        for (int k = 0; k < 8; k++) g_enh.sinc[r][k] = static_cast<float>(w[k] / sum);
    }
    g_enh.sinc_built = true;
}

inline int round_enhanced(float v) {
    long r = std::lround(v);  // half away from zero
    return r < -16384 ? -16384 : r > 16383 ? 16383 : static_cast<int>(r);
}

int enhanced_sample(int v, const DspVoice &voice, int i, int f) {
    const int16_t *s = voice.decode_buffer;
    if (g_enh.mode == DSP_INTERP_CUBIC) {
        float s0 = s[i], s1 = s[i + 1], s2 = s[i + 2], s3 = s[i + 3];
        float t = f / 256.0f;
        float r = 0.5f * (2 * s1 + (s2 - s0) * t + (2 * s0 - 5 * s1 + 4 * s2 - s3) * t * t +
                          (3 * (s1 - s2) + s3 - s0) * t * t * t);
        return round_enhanced(r);
    }
    const float *w = g_enh.sinc[f];
    float acc = 0;
    for (int k = 0; k < 8; k++) {
        int j = i - 4 + k;
        int x = j < 0 ? g_enh.history[v][j + 16] : s[j];
        acc += w[k] * x;
    }
    return round_enhanced(acc);
}

uint16_t dir_word(const Dsp *d, const DspVoice &voice, int offset) {
    uint16_t at = static_cast<uint16_t>(d->dir_base + voice.srcn * 4 + offset);
    return static_cast<uint16_t>(d->ram[at] | (d->ram[static_cast<uint16_t>(at + 1)] << 8));
}

// The 16 samples of one block with its filter fixed, so the loop carries no
// switch; p1 and p2 come in as the two samples before the block and leave as
// its last two.
template <int kFilter>
void decode_brr_samples(const uint8_t *ram, uint16_t data, int shift, int &p1_io, int &p2_io, int16_t *out) {
    int p1 = p1_io, p2 = p2_io;
    for (int k = 0; k < 16; k++) {
        uint8_t byte = ram[static_cast<uint16_t>(data + k / 2)];
        int n = (k & 1) ? (byte & 15) : (byte >> 4);
        n = (n ^ 8) - 8;  // sign-extend the nibble
        int s = shift < 13 ? (n << shift) >> 1 : (n < 0 ? -2048 : 0);
        if (kFilter == 1) s += p1 + (-p1 >> 4);
        if (kFilter == 2) s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4);
        if (kFilter == 3) s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4);
        s = clamp16(s);
        s = static_cast<int16_t>(s * 2) >> 1;  // keep 15 bits
        out[k] = static_cast<int16_t>(s);
        p2 = p1;
        p1 = s;
    }
    p1_io = p1;
    p2_io = p2;
}

void decode_brr_block(Dsp *d, int v) {
    DspVoice &voice = d->voices[v];
    voice.decode_buffer[0] = voice.decode_buffer[16];
    voice.decode_buffer[1] = voice.decode_buffer[17];
    voice.decode_buffer[2] = voice.decode_buffer[18];
    if (voice.block_flags & 1) {
        voice.brr_address = dir_word(d, voice, 2);
        if (voice.block_flags == 1) {
            voice.env_state = DSP_ENV_RELEASE;
            voice.envelope = 0;
        }
        d->regs[R_ENDX] |= static_cast<uint8_t>(1 << v);
    }
    uint8_t header = d->ram[voice.brr_address];
    voice.block_flags = header & 3;
    int shift = header >> 4;
    int p1 = voice.prev1, p2 = voice.prev2;
    uint16_t data = static_cast<uint16_t>(voice.brr_address + 1);
    int16_t *out = voice.decode_buffer + 3;
    switch ((header >> 2) & 3) {
        case 0: decode_brr_samples<0>(d->ram, data, shift, p1, p2, out); break;
        case 1: decode_brr_samples<1>(d->ram, data, shift, p1, p2, out); break;
        case 2: decode_brr_samples<2>(d->ram, data, shift, p1, p2, out); break;
        default: decode_brr_samples<3>(d->ram, data, shift, p1, p2, out); break;
    }
    voice.prev1 = static_cast<int16_t>(p1);
    voice.prev2 = static_cast<int16_t>(p2);
    voice.brr_address = static_cast<uint16_t>(voice.brr_address + 9);
}

// The value the voice's envelope mode steps to from env.
int envelope_next(const DspVoice &voice, int env) {
    if (voice.use_gain) {
        switch (voice.gain_mode) {
            case 0: return env - 32;
            case 1: return env - (((env - 1) >> 8) + 1);
            case 2: return env + 32;
            default: return env + (env < 0x600 ? 32 : 8);
        }
    }
    if (voice.env_state == DSP_ENV_ATTACK) return env + (voice.attack_rate == 1 ? 1024 : 32);
    return env - (((env - 1) >> 8) + 1);
}

void run_envelope(DspVoice &voice, int gain_register) {
    if (voice.env_state == DSP_ENV_RELEASE) {
        // The release step: 8 down every sample, stopping at 0.
        voice.envelope = static_cast<uint16_t>(voice.envelope > 8 ? voice.envelope - 8 : 0);
        return;
    }
    const bool direct = voice.use_gain && voice.direct_gain;
    // The rate belongs to the mode the step is taken in.
    uint16_t period;
    if (voice.use_gain) period = voice.gain_rate;
    else if (voice.env_state == DSP_ENV_ATTACK) period = voice.attack_rate;
    else if (voice.env_state == DSP_ENV_DECAY) period = voice.decay_rate;
    else period = voice.sustain_rate;
    // The chip works out the next value every sample and changes mode from
    // it whether or not the rate counter lets the value through, and under
    // GAIN as well: a GAIN phase can end an attack or a decay that ADSR
    // then continues from.
    int next = direct ? voice.gain_value : envelope_next(voice, voice.envelope);
    // The band that ends a decay: ADSR2's sustain level, and under GAIN the
    // same three bits of the GAIN register, which the chip reads there.
    const int sustain_band = voice.use_gain ? gain_register >> 5 : (voice.sustain_level >> 8) - 1;
    if (voice.env_state == DSP_ENV_DECAY && (next >> 8) == sustain_band)
        voice.env_state = DSP_ENV_SUSTAIN;
    if (next < 0 || next > 2047) {
        next = next < 0 ? 0 : 2047;
        if (voice.env_state == DSP_ENV_ATTACK) voice.env_state = DSP_ENV_DECAY;
    }
    if (direct) {
        voice.envelope = static_cast<uint16_t>(next);
        return;
    }
    if (period == 0) return;
    if (++voice.env_counter >= period) {
        voice.env_counter = 0;
        voice.envelope = static_cast<uint16_t>(next);
    }
}

// The voice's sample at its pitch position: the noise value, or the Gaussian
// interpolation of decode-buffer entries i..i+3 (and the enhanced one beside
// it when another interpolation is selected).
inline void voice_sample(const Dsp *d, int v, bool enhanced, int &sample, int &enh) {
    const DspVoice &voice = d->voices[v];
    if (voice.use_noise) {
        sample = d->noise;
        enh = d->noise;
        return;
    }
    int i = voice.pitch_counter >> 12;
    int f = (voice.pitch_counter >> 4) & 255;
    const int16_t *s = voice.decode_buffer;
    const int16_t *g = dsp_gaussian_table;
    int out = (g[255 - f] * s[i]) >> 10;
    out += (g[511 - f] * s[i + 1]) >> 10;
    out += (g[256 + f] * s[i + 2]) >> 10;
    out = static_cast<int16_t>(out);  // the first three products wrap at 16 bits
    out += (g[f] * s[i + 3]) >> 10;
    sample = clamp16(out) >> 1;
    if (enhanced) enh = enhanced_sample(v, voice, i, f);
}

// A voice at envelope 0 outputs 0 whatever its sample.
inline void silence_voice(Dsp *d, int v, bool enhanced) {
    d->voices[v].sample_out = 0;
    d->regs[v * 16 + 9] = 0;
    if (enhanced) g_enh.enhanced_out[v] = 0;
}

// What a voice's tick left: bits that the sample loop ORs over the voices.
enum : int { VOICE_PARKED = 0, VOICE_SILENT = 1, VOICE_HEARD = 3 };

// One sample of voice v. VOICE_PARKED: released at envelope 0 with no pitch
// step, so further ticks only store the zeros they stored now.
int tick_voice(Dsp *d, int v, bool enhanced) {
    DspVoice &voice = d->voices[v];

    int step = voice.pitch;
    if (voice.pitch_mod && v > 0) {
        step = (voice.pitch * ((d->voices[v - 1].sample_out >> 4) + 1024)) >> 10;
        if (step > 0x3FFF) step = 0x3FFF;
    }
    unsigned sum = voice.pitch_counter + static_cast<unsigned>(step);
    if (sum > 0xFFFF) {
        if (g_enh.mode == DSP_INTERP_SINC) std::memcpy(g_enh.history[v], voice.decode_buffer, sizeof voice.decode_buffer);
        decode_brr_block(d, v);
    }
    voice.pitch_counter = static_cast<uint16_t>(sum);

    // A released voice at envelope 0 stays silent until a key-on: its key
    // events, soft reset and release step all leave it as it is.
    if (voice.envelope == 0 && voice.env_state == DSP_ENV_RELEASE && !voice.key_on) {
        d->regs[v * 16 + 8] = 0;
        silence_voice(d, v, enhanced);
        return step ? VOICE_SILENT : VOICE_PARKED;
    }

    if (d->even_tick) {
        if (voice.key_off) {
            voice.env_state = DSP_ENV_RELEASE;
        } else if (voice.key_on) {
            voice.key_on = 0;
            voice.block_flags = 0;
            voice.brr_address = dir_word(d, voice, 0);
            std::memset(voice.decode_buffer, 0, sizeof voice.decode_buffer);
            std::memset(g_enh.history[v], 0, sizeof g_enh.history[v]);
            voice.envelope = 0;
            voice.env_state = DSP_ENV_ATTACK;
            // The sample starts at once: its first block is decoded now and
            // the position put on that block's first four samples, so even a
            // voice with pitch 0 plays it.
            decode_brr_block(d, v);
            voice.pitch_counter = 0x3000;
            // On the chip a key-on clears the voice's ENDX bit.
            d->regs[R_ENDX] &= static_cast<uint8_t>(~(1 << v));
        }
    }
    if (d->soft_reset) {
        voice.env_state = DSP_ENV_RELEASE;
        voice.envelope = 0;
    }
    run_envelope(voice, d->regs[v * 16 + 7]);

    d->regs[v * 16 + 8] = static_cast<uint8_t>(voice.envelope >> 4);
    if (voice.envelope == 0) {
        silence_voice(d, v, enhanced);
        return VOICE_SILENT;
    }
    // The sample is taken after the key events, so a key-on's first envelope
    // step is heard with the first samples of the block decoded for it, not
    // with the buffer the key-on replaced. Only an envelope left above 0
    // needs it, so silent voices skip the interpolation.
    int sample = 0, enh = 0;
    voice_sample(d, v, enhanced, sample, enh);
    voice.sample_out = static_cast<int16_t>((voice.envelope * sample) >> 11);
    d->regs[v * 16 + 9] = static_cast<uint8_t>(voice.sample_out >> 7);
    if (enhanced) g_enh.enhanced_out[v] = (voice.envelope * enh) >> 11;
    return VOICE_HEARD;
}

void store_echo_word(Dsp *d, uint16_t at, int value) {
    d->ram[at] = static_cast<uint8_t>(value);
    d->ram[static_cast<uint16_t>(at + 1)] = static_cast<uint8_t>(value >> 8);
}

int16_t load_echo_word(const Dsp *d, uint16_t at) {
    return static_cast<int16_t>(d->ram[at] | (d->ram[static_cast<uint16_t>(at + 1)] << 8));
}

int fir(const int16_t *hist, const int8_t *c, int newest) {
    // The seven older samples, oldest first, with C0-C6 (written out: no loop).
    int sum = ((hist[(newest + 1) & 7] * c[0]) >> 6) + ((hist[(newest + 2) & 7] * c[1]) >> 6) +
              ((hist[(newest + 3) & 7] * c[2]) >> 6) + ((hist[(newest + 4) & 7] * c[3]) >> 6) +
              ((hist[(newest + 5) & 7] * c[4]) >> 6) + ((hist[(newest + 6) & 7] * c[5]) >> 6) +
              ((hist[(newest + 7) & 7] * c[6]) >> 6);
    sum = static_cast<int16_t>(sum);  // the first seven products wrap at 16 bits
    sum += (hist[newest] * c[7]) >> 6;
    return clamp16(sum) & ~1;
}

// voices_heard false: every voice is silent, so the echo input is 0.
void run_echo(Dsp *d, int &left, int &right, bool voices_heard) {
    // A pass takes its length from EDL when it starts at position 0, so an
    // EDL written while the buffer is one frame long (EDL 0) acts on the very
    // next frame, and a longer pass keeps its length to the end.
    if (d->echo_offset == 0) d->echo_remaining = d->echo_length;
    uint16_t a = static_cast<uint16_t>(d->echo_start + d->echo_offset * 4);
    d->fir_history_left[d->fir_index] = static_cast<int16_t>(load_echo_word(d, a) >> 1);
    d->fir_history_right[d->fir_index] = static_cast<int16_t>(load_echo_word(d, static_cast<uint16_t>(a + 2)) >> 1);
    // All eight coefficients 0 (the state after reset) filter to 0 exactly.
    uint64_t any_coefficient;
    std::memcpy(&any_coefficient, d->fir_coefficients, sizeof any_coefficient);
    int fir_l = 0, fir_r = 0;
    if (any_coefficient) {
        fir_l = fir(d->fir_history_left, d->fir_coefficients, d->fir_index);
        fir_r = fir(d->fir_history_right, d->fir_coefficients, d->fir_index);
    }
    left = clamp16(left + ((d->echo_volume_left * fir_l) >> 7));
    right = clamp16(right + ((d->echo_volume_right * fir_r) >> 7));

    int in_l = 0, in_r = 0;
    for (int v = 0; voices_heard && v < 8; v++) {
        const DspVoice &voice = d->voices[v];
        if (!voice.echo_enable || voice.sample_out == 0) continue;  // adding 0 leaves acc as it is
        in_l = clamp16(in_l + ((voice.volume_left * voice.sample_out) >> 6));
        in_r = clamp16(in_r + ((voice.volume_right * voice.sample_out) >> 6));
    }
    int fb_l = clamp16(in_l + ((d->echo_feedback * fir_l) >> 7));
    int fb_r = clamp16(in_r + ((d->echo_feedback * fir_r) >> 7));
    if (d->echo_writes) {
        store_echo_word(d, a, fb_l & 0xFFFE);
        store_echo_word(d, static_cast<uint16_t>(a + 2), fb_r & 0xFFFE);
    }
    d->echo_offset++;
    d->fir_index = (d->fir_index + 1) & 7;
    if (--d->echo_remaining == 0) d->echo_offset = 0;
}

// The voice-mask mix: the main instance's state this sample with the
// masked voices silenced, Gaussian outputs, master volume, and the echo on
// the shadow's own RAM and FIR histories.
void shadow_mix(const Dsp *d, DspShadow *sh, int &left, int &right) {
    Dsp &s = sh->state;
    std::memcpy(s.regs, d->regs, offsetof(Dsp, fir_history_left) - offsetof(Dsp, regs));
    s.ram = sh->ram;
    int acc_l = 0, acc_r = 0;
    for (int v = 0; v < 8; v++) {
        DspVoice &voice = s.voices[v];
        if (!((sh->mask >> v) & 1)) voice.sample_out = 0;
        acc_l = clamp16(acc_l + ((voice.volume_left * voice.sample_out) >> 6));
        acc_r = clamp16(acc_r + ((voice.volume_right * voice.sample_out) >> 6));
    }
    left = clamp16((s.master_volume_left * acc_l) >> 7);
    right = clamp16((s.master_volume_right * acc_r) >> 7);
    run_echo(&s, left, right, true);
}

void step_noise(Dsp *d) {
    if (d->noise_rate == 0) return;
    if (++d->noise_counter < d->noise_rate) return;
    d->noise_counter = 0;
    int n = d->noise & 0x7FFF;
    n = (((n ^ (n >> 1)) & 1) << 14) | ((n >> 1) & 0x3FFF);
    d->noise = static_cast<int16_t>(n << 1) >> 1;  // kept sign-extended from 15 bits
}

}  // namespace

extern "C" {

void dsp_init(Dsp *dsp, uint8_t *ram) {
    std::memset(dsp, 0, sizeof *dsp);
    dsp->ram = ram;
    dsp_reset(dsp);
}

void dsp_reset(Dsp *d) {
    uint8_t *ram = d->ram;
    DspShadow *shadow = d->shadow;
    DspShadowMonitor *monitor = d->monitor;
    std::memset(d, 0, sizeof *d);
    d->ram = ram;
    d->shadow = shadow;
    d->monitor = monitor;
    if (shadow) {
        std::memset(&shadow->state, 0, sizeof shadow->state);
        std::memset(shadow->ram, 0, sizeof shadow->ram);
        shadow->state.ram = shadow->ram;
    }
    d->regs[R_ENDX] = 0xFF;
    d->mute = 1;
    d->soft_reset = 1;
    // The noise shift register powers up with only bit 14 set.
    d->noise = 0x4000;
    d->echo_length = 1;
    d->echo_remaining = 1;
}

uint8_t dsp_reg_read(const Dsp *d, uint8_t address) { return d->regs[address & 0x7F]; }

void dsp_reg_write(Dsp *d, uint8_t address, uint8_t value) {
    address &= 0x7F;
    d->voices_parked = 0;
    audio_log_dsp_write(address, value);
    if (address == R_ENDX) {
        d->regs[R_ENDX] = 0;
        return;
    }
    d->regs[address] = value;
    int x = address >> 4;
    DspVoice &voice = d->voices[x];
    switch (address & 0x0F) {
        case 0x0: voice.volume_left = static_cast<int8_t>(value); return;
        case 0x1: voice.volume_right = static_cast<int8_t>(value); return;
        case 0x2: voice.pitch = static_cast<uint16_t>((voice.pitch & 0x3F00) | value); return;
        case 0x3: voice.pitch = static_cast<uint16_t>((voice.pitch & 0xFF) | ((value & 0x3F) << 8)); return;
        case 0x4: voice.srcn = value; return;
        case 0x5:
            voice.attack_rate = kRate[(value & 15) * 2 + 1];
            voice.decay_rate = kRate[((value >> 4) & 7) * 2 + 16];
            voice.use_gain = (value & 0x80) == 0;
            return;
        case 0x6:
            voice.sustain_rate = kRate[value & 31];
            voice.sustain_level = static_cast<uint16_t>(((value >> 5) + 1) * 256);
            return;
        case 0x7:
            voice.direct_gain = (value & 0x80) == 0;
            if (value & 0x80) {
                voice.gain_mode = (value >> 5) & 3;
                voice.gain_rate = kRate[value & 31];
            } else {
                voice.gain_value = static_cast<uint16_t>((value & 0x7F) * 16);
            }
            return;
        case 0xF: d->fir_coefficients[x] = static_cast<int8_t>(value); return;
        default: break;
    }
    switch (address) {
        case R_MVOLL: d->master_volume_left = static_cast<int8_t>(value); break;
        case R_MVOLR: d->master_volume_right = static_cast<int8_t>(value); break;
        case R_EVOLL: d->echo_volume_left = static_cast<int8_t>(value); break;
        case R_EVOLR: d->echo_volume_right = static_cast<int8_t>(value); break;
        case R_EFB: d->echo_feedback = static_cast<int8_t>(value); break;
        case R_PMON: for (int v = 0; v < 8; v++) d->voices[v].pitch_mod = (value >> v) & 1; break;
        case R_NON: for (int v = 0; v < 8; v++) d->voices[v].use_noise = (value >> v) & 1; break;
        case R_KON: for (int v = 0; v < 8; v++) d->voices[v].key_on = (value >> v) & 1; break;
        case R_KOF: for (int v = 0; v < 8; v++) d->voices[v].key_off = (value >> v) & 1; break;
        case R_EON: for (int v = 0; v < 8; v++) d->voices[v].echo_enable = (value >> v) & 1; break;
        case R_DIR: d->dir_base = static_cast<uint16_t>(value << 8); break;
        case R_FLG:
            d->soft_reset = value >> 7;
            d->mute = (value >> 6) & 1;
            d->echo_writes = (value & 0x20) == 0;
            d->noise_rate = kRate[value & 31];
            break;
        case R_ESA: d->echo_start = static_cast<uint16_t>(value << 8); break;
        case R_EDL: {
            uint16_t len = static_cast<uint16_t>((value & 15) * 512);
            d->echo_length = len ? len : 1;  // the running pass keeps its echo_remaining
            break;
        }
        default: break;  // ENVX, OUTX and the unused registers are only stored
    }
}

void dsp_run_sample(Dsp *d) {
    const bool enhanced = g_enh.mode != DSP_INTERP_GAUSSIAN;
    int ticks = VOICE_PARKED;
    if (!d->voices_parked) {
        for (int v = 0; v < 8; v++) ticks |= tick_voice(d, v, enhanced);
        d->voices_parked = ticks == VOICE_PARKED;
    } else if (enhanced) {
        // The one output a parked tick may still change: the mode can have
        // switched since the voices parked.
        std::memset(g_enh.enhanced_out, 0, sizeof g_enh.enhanced_out);
    }
    const bool heard = ticks == VOICE_HEARD;

    int acc_l = 0, acc_r = 0;
    for (int v = 0; heard && v < 8; v++) {
        const DspVoice &voice = d->voices[v];
        int s = enhanced ? g_enh.enhanced_out[v] : voice.sample_out;
        if (s == 0) continue;  // a silent voice leaves the clamped sums as they are
        acc_l = clamp16(acc_l + ((voice.volume_left * s) >> 6));
        acc_r = clamp16(acc_r + ((voice.volume_right * s) >> 6));
    }
    int left = clamp16((d->master_volume_left * acc_l) >> 7);
    int right = clamp16((d->master_volume_right * acc_r) >> 7);
    // The monitor may swap in its resynthesis before the echo is added; the
    // voice mask below, when attached, still replaces the whole mix.
    if (d->monitor) dsp_shadow_monitor(d->monitor, d, left, right, &left, &right);

    DspShadow *sh = d->shadow;
    const bool shadow_on = sh && sh->mask != 0xFF && sh->paused == 0;
    int shadow_l = 0, shadow_r = 0;
    if (shadow_on) shadow_mix(d, sh, shadow_l, shadow_r);

    run_echo(d, left, right, heard);
    if (shadow_on) {
        left = shadow_l;
        right = shadow_r;
    }
    if (d->mute) left = right = 0;
    step_noise(d);

    if (!d->output_muted) {
        DspSampleRing &ring = d->ring;
        bool room = ring.write_counter - ring.read_counter < DSP_RING_FRAMES;
        if (room) {
            int16_t *slot = ring.samples[ring.write_counter & (DSP_RING_FRAMES - 1)];
            slot[0] = static_cast<int16_t>(left);
            slot[1] = static_cast<int16_t>(right);
            ring.write_counter++;
        }
        audio_stats_sample(static_cast<int16_t>(left), static_cast<int16_t>(right), room ? 0 : 1,
                           ring.write_counter - ring.read_counter);
    }
    d->even_tick ^= 1;
}

uint32_t dsp_ring_available(const Dsp *d) { return d->ring.write_counter - d->ring.read_counter; }

void dsp_ring_frame_at(const Dsp *d, uint32_t position, int16_t *left, int16_t *right) {
    const int16_t *slot = d->ring.samples[position & (DSP_RING_FRAMES - 1)];
    *left = slot[0];
    *right = slot[1];
}

void dsp_ring_peek(const Dsp *d, uint32_t offset, int16_t *left, int16_t *right) {
    dsp_ring_frame_at(d, d->ring.read_counter + offset, left, right);
}

void dsp_ring_consume(Dsp *d, uint32_t n) {
    uint32_t fill = dsp_ring_available(d);
    uint32_t taken = n < fill ? n : fill;
    d->ring.read_counter += taken;
    if (taken) audio_stats_note_consume(taken, fill - taken);
}

uint32_t dsp_ring_write_pos(const Dsp *d) { return d ? d->ring.write_counter : 0; }
uint32_t dsp_ring_read_pos(const Dsp *d) { return d ? d->ring.read_counter : 0; }

void dsp_ring_set_write_pos(Dsp *d, uint32_t pos) {
    if (!d) return;
    d->ring.write_counter = static_cast<int32_t>(pos - d->ring.read_counter) < 0 ? d->ring.read_counter : pos;
}

void dsp_ring_save(const Dsp *d, DspRingSnapshot *snapshot) {
    if (d && snapshot) std::memcpy(snapshot, &d->ring, sizeof *snapshot);
}

void dsp_ring_restore(Dsp *d, const DspRingSnapshot *snapshot) {
    if (d && snapshot) std::memcpy(&d->ring, snapshot, sizeof *snapshot);
}

}  // extern "C"

namespace {
// Little-endian packing of the section; one layout for both directions.
struct SectionCursor {
    uint8_t *p;
    bool load;
    void u8(uint8_t &v) {
        if (load) v = *p; else *p = v;
        p += 1;
    }
    void i8(int8_t &v) {
        uint8_t b = static_cast<uint8_t>(v);
        u8(b);
        v = static_cast<int8_t>(b);
    }
    void u16(uint16_t &v) {
        if (load) v = le_get16(p);
        else le_put16(p, v);
        p += 2;
    }
    void i16(int16_t &v) {
        uint16_t w = static_cast<uint16_t>(v);
        u16(w);
        v = static_cast<int16_t>(w);
    }
    void u32(uint32_t &v) {
        if (load) v = le_get32(p);
        else le_put32(p, v);
        p += 4;
    }
    void zero(int n) {
        if (!load) std::memset(p, 0, n);
        p += n;
    }
};

void dsp_section(Dsp *d, uint8_t *buf, bool load) {
    SectionCursor c{buf, load};
    for (int k = 0; k < 128; k++) c.u8(d->regs[k]);
    for (int v = 0; v < 8; v++) {
        DspVoice &x = d->voices[v];
        c.u16(x.pitch);
        c.u16(x.pitch_counter);
        c.u8(x.pitch_mod);
        c.zero(1);
        for (int k = 0; k < 19; k++) c.i16(x.decode_buffer[k]);
        c.u8(x.srcn);
        c.zero(1);
        c.u16(x.brr_address);
        c.u8(x.block_flags);
        c.zero(1);
        c.i16(x.prev1);
        c.i16(x.prev2);
        c.u8(x.use_noise);
        c.zero(1);
        c.u16(x.attack_rate);
        c.u16(x.decay_rate);
        c.u16(x.sustain_rate);
        c.u16(x.gain_rate);
        c.u16(x.env_counter);
        c.u8(x.env_state);
        c.zero(1);
        c.u16(x.sustain_level);
        c.u8(x.use_gain);
        c.u8(x.gain_mode);
        c.u8(x.direct_gain);
        c.zero(1);
        c.u16(x.gain_value);
        c.u16(x.envelope);
        c.u8(x.key_on);
        c.u8(x.key_off);
        c.i16(x.sample_out);
        c.i8(x.volume_left);
        c.i8(x.volume_right);
        c.u8(x.echo_enable);
        c.zero(1);
    }
    c.u16(d->dir_base);
    c.u8(d->even_tick);
    c.u8(d->mute);
    c.u8(d->soft_reset);
    c.i8(d->master_volume_left);
    c.i8(d->master_volume_right);
    c.zero(1);
    c.i16(d->noise);
    c.u16(d->noise_rate);
    c.u16(d->noise_counter);
    c.u8(d->echo_writes);
    c.i8(d->echo_volume_left);
    c.i8(d->echo_volume_right);
    c.i8(d->echo_feedback);
    c.u16(d->echo_start);
    c.u16(d->echo_length);
    c.u16(d->echo_remaining);
    c.u16(d->echo_offset);
    c.u8(d->fir_index);
    for (int k = 0; k < 8; k++) c.i8(d->fir_coefficients[k]);
    c.zero(1);
    for (int k = 0; k < 8; k++) c.i16(d->fir_history_left[k]);
    for (int k = 0; k < 8; k++) c.i16(d->fir_history_right[k]);
    for (int k = 0; k < DSP_RING_FRAMES; k++) {
        c.i16(d->ring.samples[k][0]);
        c.i16(d->ring.samples[k][1]);
    }
    c.u32(d->ring.write_counter);
    c.u32(d->ring.read_counter);
    c.zero(4);
}

// Loaded values that index tables or buffers are brought back into range so
// a corrupt image cannot push the voice loop outside its arrays.
void dsp_sanitize(Dsp *d) {
    for (DspVoice &x : d->voices) {
        if (x.envelope > 2047) x.envelope = 2047;
        x.pitch &= 0x3FFF;
        x.block_flags &= 3;
    }
    d->fir_index &= 7;
    d->voices_parked = 0;
    if (d->echo_length == 0) d->echo_length = 1;
    // A pass in progress always has a frame left; at position 0 the next
    // sample takes the length afresh.
    if (d->echo_remaining == 0 && d->echo_offset != 0) d->echo_remaining = 1;
}
}  // namespace

extern "C" {

void dsp_serialize(Dsp *d, StateStream *stream) {
    uint8_t buf[DSP_SECTION_BYTES];
    dsp_section(d, buf, false);
    state_transfer(stream, buf, sizeof buf);
    // A measuring stream (no buffer) moves no bytes: leave the live DSP alone.
    if (stream->saving || stream->error || !stream->base) return;
    dsp_section(d, buf, true);
    dsp_sanitize(d);
}

void dsp_set_interpolation(int mode) {
    if (mode < 0 || mode > 2) mode = DSP_INTERP_GAUSSIAN;
    if (mode == DSP_INTERP_SINC && !g_enh.sinc_built) build_sinc();
    if (mode != g_enh.mode) std::memset(g_enh.history, 0, sizeof g_enh.history);
    g_enh.mode = mode;
}

int dsp_get_interpolation(void) { return g_enh.mode; }

const char *dsp_interpolation_name(int mode) {
    switch (mode) {
        case DSP_INTERP_GAUSSIAN: return "Gaussian (hardware)";
        case DSP_INTERP_CUBIC: return "Cubic";
        case DSP_INTERP_SINC: return "Sinc (Lanczos)";
        default: return "?";
    }
}

}  // extern "C"
