#pragma once
// Marks a symbol as part of a shared library's public interface; everything
// else is hidden (the build uses -fvisibility=hidden).
#define TV_EXPORT __attribute__((visibility("default")))
