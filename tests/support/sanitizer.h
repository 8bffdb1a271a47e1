// Wall-clock bounds in tests guard against stalls, not speed; the sanitizer
// build (./test.sh --sanitize) runs its instrumented code several times
// slower, so those bounds are widened by this factor there.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
constexpr double kSanitizerSlowdown = 10.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double kSanitizerSlowdown = 10.0;
#else
constexpr double kSanitizerSlowdown = 1.0;
#endif
#else
constexpr double kSanitizerSlowdown = 1.0;
#endif
