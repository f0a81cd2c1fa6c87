// Which entry of a host folder a name meets without regard to case, from a table of folded names kept per folder.
// A table stands while the folder's identity and change times stay as they were when it was read; our own creates,
// renames and deletes update it in place, so filling a folder costs one listing, not one per new name.
#pragma once

#include <string>

namespace win32 {

// The existing entry of `folder` whose name equals `name` without regard to case; empty when there is none or the
// folder cannot be listed.
// `folderFd`, when not -1, is the folder opened: it is stamped and listed through it rather than by its path.
std::string MatchNameNoCase(const std::string& folder, const std::string& name, int folderFd = -1);

// What the folder's table, when it is current and holds each folded name once, says of a name without listing the
// folder again: whether an entry meets it (and which) or not; Unknown when the table cannot tell.
enum class NameInTable { Unknown, Missing, Present };
NameInTable LookUpNameInTable(const std::string& folder, int folderFd, const std::string& name, std::string& entry);

// Our own change to a host name (its full host path): the table of its folder, when there is one, follows it.
void NoteHostNameAdded(const std::string& hostPath);
void NoteHostNameRemoved(const std::string& hostPath);

} // namespace win32
