#pragma once
// Items of an extracted tree whose own modes shut the worker out. The extractor gives a folder
// its mode once its contents are in place, so a folder of mode 0644 or 0555 arrives whole but
// closed to a worker without capabilities, which must still read, prove, publish and (on a
// cancel) remove all of it; a file of mode 0000 or 0200 arrives whole but cannot be read for its
// proof. Such an item is opened to its owner while the job works in it, its mode recorded first,
// and given that mode again once the output is published: the files first, then the folders
// deepest first, each folder after everything inside it.

#include "Transfer/ArtifactRecords.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ferrowin::ArtifactItemModes {

// Gives the owner read, search and write on every folder of the tree at `root` that this
// process cannot read, search or write, and read on every regular file it cannot read, so that
// the whole tree can be entered and read afterwards. Each folder is appended to `folders` and
// each file to `files`, and `save` makes both records durable before any of their modes change.
void open(const std::string& root, std::vector<ArtifactItemMode>& folders,
          std::vector<ArtifactItemMode>& files, const std::function<void()>& save);

// Gives each recorded file, then each recorded folder of the tree now at `root` its recorded
// mode again, the folders deepest first and the root last. An item that is gone, is another item
// now, or lies inside a folder that was already closed again (an interrupted run got that far)
// is passed by. The modes are made durable before it returns.
void close(const std::string& root, const std::vector<ArtifactItemMode>& folders,
           const std::vector<ArtifactItemMode>& files);

} // namespace ferrowin::ArtifactItemModes
