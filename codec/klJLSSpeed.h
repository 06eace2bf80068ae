#pragma once
// Everything in the codec that depends on the compiler or the processor for speed, in one
// place. Each feature has a plain path that every GCC or Clang target builds: the same bytes
// come out either way, only slower.
#include <bit>
#include <cstdint>
#include <cstring>

// Per-sample routines are forced into the line loops, whatever the compiler's heuristics say.
#define KL_INLINE inline __attribute__((always_inline))
#define KL_INLINE_LAMBDA __attribute__((always_inline))

// The line loops are also built for x86-64 processors with BMI2, LZCNT and AVX2 (most since
// 2013): shifts that leave the count register free and one-step leading-zero counts make
// them markedly faster. The loader picks the variant once, when the program starts, which
// needs ELF's indirect functions (not on Windows), and not under ThreadSanitizer, whose
// runtime is not ready when the loader asks. Elsewhere the loops are built once, plain.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(JLS_PLAIN_LOOPS)
#define KL_LINE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KL_LINE_CLONES
#endif

// At -O2 GCC vectorises only loops that need no scalar remainder; a row has any width, and
// the vector loop with a short remainder is still several times faster per sample. Like the
// line loops, the rows are also built for AVX2, whose vectors take twice the samples.
#if defined(__GNUC__) && !defined(__clang__)
#define KL_ROW_LOOP __attribute__((optimize("vect-cost-model=cheap")))
#else
#define KL_ROW_LOOP
#endif

// `taken` where `condition` holds, else `otherwise`, by a conditional move: for choices a
// predictor cannot foresee, where GCC would otherwise branch whatever it is told of the odds.
KL_INLINE int32_t choose_without_branch(bool condition, int32_t taken, int32_t otherwise)
{
#if defined(__x86_64__) && defined(__GNUC__)
    __asm__("testb %b2, %b2\n\tcmovnel %1, %0" : "+r"(otherwise) : "r"(taken), "q"(condition) : "cc");
    return otherwise;
#else
    return condition ? taken : otherwise;
#endif
}

// Coded bytes are big-endian: the most significant byte of a register goes first. These
// move a register's bytes with one load or store and a swap where the host needs one.
KL_INLINE uint64_t load_big_endian64(const uint8_t* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word;
}

KL_INLINE void store_big_endian32(uint8_t* p, uint32_t word)
{
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap32(word);
    std::memcpy(p, &word, sizeof word);
}
