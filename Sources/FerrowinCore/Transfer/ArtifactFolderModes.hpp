#pragma once
// Folders of an extracted tree whose own modes shut the worker out. The extractor gives a folder
// its mode once its contents are in place, so a folder of mode 0644 or 0555 arrives whole but
// closed to a worker without capabilities, which must still read, prove, publish and (on a
// cancel) remove all of it. Such a folder is opened to its owner while the job works in it, its
// mode recorded first, and given that mode again once the output is published: deepest first,
// each folder after everything inside it.

#include "Transfer/ArtifactRecords.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ferrowin::ArtifactFolderModes {

// Gives the owner read, search and write on every folder of the tree at `root` that this
// process cannot read, search or write, so that the whole tree can be entered afterwards. Each
// folder is appended to `recorded`, and `save` makes the record durable before its mode changes.
void open(const std::string& root, std::vector<ArtifactFolderMode>& recorded,
          const std::function<void()>& save);

// Gives each recorded folder of the tree now at `root` its recorded mode again, deepest first
// and the root last. A folder that is gone, is another item now, or lies inside a folder that
// was already closed again (an interrupted run got that far) is passed by. The modes are made
// durable before it returns.
void close(const std::string& root, const std::vector<ArtifactFolderMode>& recorded);

} // namespace ferrowin::ArtifactFolderModes
