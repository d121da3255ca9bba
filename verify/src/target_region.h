// Compiles a stretch of a file for one instruction set ("avx2", "avx512f")
// without flags for the whole file: every function defined between
// QV_TARGET_BEGIN and QV_TARGET_END, templates included, carries the target,
// and the code outside it never runs those instructions on a CPU that lacks
// them. GCC and Clang each spell this their own way.
#pragma once

#define QV_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define QV_TARGET_BEGIN(isa) \
  QV_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define QV_TARGET_END QV_PRAGMA(clang attribute pop)
#else
#define QV_TARGET_BEGIN(isa) QV_PRAGMA(GCC push_options) QV_PRAGMA(GCC target(isa))
#define QV_TARGET_END QV_PRAGMA(GCC pop_options)
#endif
