/*
 * Finds entry names that a run would store twice, either among the run's own files or against
 * entries already in the archive. Names are compared as the padded name fields the directory
 * holds, so two paths collide when their names agree within the field. duplicatesWithinRun needs
 * only the file list. checkAgainstArchive reads the entries through an open batch, and with
 * skipIdentical it also decides which files to leave out because an entry of that name already
 * holds their bytes.
 */
#include "duplicate_names.h"

#include <array>
#include <cstring>
#include <map>

#include "packtools/archive.h"

namespace datpack {

namespace {

using NameField = std::array<unsigned char, PT_ENTRY_NAME_SIZE>;

// The name as the entry's field holds it: its first 12 bytes, then spaces.
NameField fieldOf(const std::string& name) {
    NameField field;
    // Spaces pad a short name to the full field, so "a.txt" becomes its five bytes followed by
    // spaces; these are the spaces shownName strips for messages.
    field.fill(' ');
    std::memcpy(field.data(), name.data(), std::min<std::size_t>(name.size(), PT_ENTRY_NAME_SIZE));
    return field;
}

std::string quoted(const NameField& field) {
    std::string text(1, '"');
    text += shownName(std::string_view(reinterpret_cast<const char*>(field.data()), field.size()));
    text += '"';
    return text;
}

}  // namespace

std::vector<std::string> duplicatesWithinRun(const std::vector<FileToPack>& files) {
    std::vector<std::string> problems;
    // Maps each field to the index of its first file. emplace keeps an existing entry, so with
    // "a/x.dat" at 0 and "b/x.dat" at 3, file 3 gets the line naming file 0; a third carrier would
    // also name file 0.
    std::map<NameField, std::size_t> first;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const NameField field = fieldOf(files[i].name);
        const auto [at, fresh] = first.emplace(field, i);
        if (!fresh) {
            problems.push_back(files[i].path + ": its entry name " + quoted(field) + " is also the entry name of " +
                               files[at->second].path + " in this run");
        }
    }
    return problems;
}

ArchiveCheck checkAgainstArchive(const pt_batch* batch, const std::string& archive,
                                 const std::vector<FileToPack>& files, bool skipIdentical, bool allowDuplicates) {
    ArchiveCheck check;
    // skip gets one slot per file before any early return, so the caller can index it by file
    // position.
    check.skip.assign(files.size(), false);
    // The names of the run, and for each the entries (index, entry) that
    // already carry it, in the directory's order.
    std::map<NameField, std::vector<std::pair<std::size_t, pt_entry>>> carriers;
    // The run's names are inserted first, so the directory scan keeps only entries whose name the
    // run uses, not every entry of the archive.
    for (const FileToPack& file : files) carriers[fieldOf(file.name)];
    pt_error error{};
    std::size_t count = 0;
    if (pt_batch_entry_count(batch, &count, &error) != PT_OK) {
        check.failure = archive + ": " + error.message;
        return check;
    }
    // Entries are scanned in directory order, so each name's vector starts with its first entry.
    for (std::size_t i = 0; i < count; ++i) {
        pt_entry entry{};
        if (pt_batch_entry(batch, i, &entry, &error) != PT_OK) {
            check.failure = archive + ": " + error.message;
            return check;
        }
        NameField field;
        std::memcpy(field.data(), entry.name, field.size());
        if (const auto found = carriers.find(field); found != carriers.end()) found->second.emplace_back(i, entry);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const NameField field = fieldOf(files[i].name);
        // Every run name was inserted above, so this finds an existing key and adds none.
        const auto& taken = carriers[field];
        if (taken.empty()) continue;
        if (skipIdentical) {
            for (const auto& [index, entry] : taken) {
                int holds = 0;
                if (pt_batch_entry_holds_file(batch, index, files[i].path.c_str(), &holds, &error) != PT_OK) {
                    // The file cannot be read, or changed meanwhile: that
                    // refuses the run as any unreadable file does.
                    check.failure = error.status == PT_ERROR_REFUSED
                                        ? error.message
                                        : archive + ": entry " + std::to_string(index) + ": " + error.message;
                    return check;
                }
                // One entry of the name that holds the same bytes is enough to leave the file out.
                if (holds != 0) {
                    check.skip[i] = true;
                    break;
                }
            }
            if (check.skip[i]) continue;
        }
        // With allowDuplicates, a name that is taken is neither skipped nor refused: the file is
        // added after the entries that carry it.
        if (allowDuplicates) continue;
        // The message names the name's first entry, which is the one readers find.
        const std::size_t first = taken.front().first;
        check.problems.push_back(files[i].path + ": its entry name " + quoted(field) + " is taken by entry " +
                                 std::to_string(first) + " of " + archive +
                                 (skipIdentical ? ", which holds other bytes" : ""));
    }
    return check;
}

}  // namespace datpack
