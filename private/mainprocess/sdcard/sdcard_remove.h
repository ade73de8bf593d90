// Folder work on the card. Removes a folder with everything below it, in-process: no
// shell sees the names, so a folder called "x;reboot" is only a name.
// Symbolic links are unlinked, never followed, so nothing outside the
// folder is touched.
#pragma once

#include <string>
#include <vector>

// Takes a device path (resolved below the board root). True when the path
// is gone afterwards (also when it never existed).
bool SDCardRemoveTree(const std::string& devicePath);

// Makes a folder (device path) with mode 0775 whatever the umask: 1 made,
// 0 already a folder, -1 failed.
int SDCardMakeFolder(const std::string& devicePath);

// The names in a folder (device path) other than "." and "..", appended to
// *names; false when it cannot be opened.
bool SDCardListFolder(const std::string& devicePath, std::vector<std::string>* names);
