// SPDX-License-Identifier: MIT
#include "core/sound_log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace tonvara {

namespace {

// Replaced whole, read through an atomic shared pointer: a line being written while the
// sink is replaced still reaches the old one, which lives until that call returns.
std::atomic<std::shared_ptr<const SoundLogSink>>& currentSink()
{
    static std::atomic<std::shared_ptr<const SoundLogSink>> sink;
    return sink;
}

} // namespace

void setSoundLogSink(SoundLogSink sink)
{
    currentSink().store(sink ? std::make_shared<const SoundLogSink>(std::move(sink)) : nullptr);
}

bool soundLogEnabled()
{
    return currentSink().load() != nullptr;
}

void soundLog(const char* format, ...)
{
    const auto sink = currentSink().load();
    if (!sink)
        return;
    char line[1001];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    (*sink)(std::string_view(line, std::min<std::size_t>(std::size_t(length), sizeof line - 1)));
}

} // namespace tonvara
