// SPDX-License-Identifier: MIT
#include "core/mixer_search.h"

namespace tonvara {

// A PATH value is split at its colons into absolute directories, and each usable name is joined to
// them in turn until the caller's predicate accepts a path.
std::vector<std::string> absoluteSearchDirectories(std::string_view pathValue)
{
    std::vector<std::string> directories;
    std::size_t start = 0;
    // The <= lets an empty value or a trailing colon yield one last empty entry; end + 1 then
    // passes the size and ends the loop.
    while (start <= pathValue.size()) {
        std::size_t end = pathValue.find(':', start);
        if (end == std::string_view::npos)
            end = pathValue.size();
        const std::string_view entry = pathValue.substr(start, end - start);
        if (!entry.empty() && entry.front() == '/')
            directories.emplace_back(entry);
        start = end + 1;
    }
    return directories;
}

std::string findOnSearchPath(std::span<const std::string_view> names, std::string_view pathValue,
                             const std::function<bool(const std::string&)>& isExecutableFile)
{
    const std::vector<std::string> directories = absoluteSearchDirectories(pathValue);
    for (const std::string_view name : names) {
        // A name with a slash would leave the directory; none of ours has one.
        if (name.empty() || name.find('/') != std::string_view::npos)
            continue;
        for (const std::string& directory : directories) {
            std::string candidate = directory;
            // back() needs a non-empty text, which holds because each directory starts with '/'.
            // "/usr/bin/" keeps its own slash.
            if (candidate.back() != '/')
                candidate += '/';
            candidate += name;
            if (isExecutableFile(candidate))
                return candidate;
        }
    }
    return {};
}

} // namespace tonvara
