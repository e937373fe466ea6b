#pragma once
// Files of a database that is only ever a disposable cache, rebuilt from elsewhere after any
// crash: an SQLite file system over the default one whose syncs reach only the kernel, and whose
// write-ahead log gathers the frames of a commit into large contiguous writes. SQLite writes a
// log frame as two writes (its 24-byte header, then the page, which straddles two pages of the
// kernel's cache), so a commit of thousands of pages otherwise costs thousands of system calls
// and three page-cache updates per frame.
//
// The gathered bytes reach the file before anything can read them, whatever the synchronous
// setting: before a read, size query, truncation, sync or close of the log, and at the memory
// barrier of the log's index, which SQLite passes before it publishes a commit to other
// connections. A write that fails there is reported by the log's next call.

namespace ferrowin::sqlite {

// The name of that file system, registered on first use.
const char* disposableFiles();

} // namespace ferrowin::sqlite
