#pragma once
// Files of a database that is only ever a disposable cache, rebuilt from elsewhere after any
// crash: an SQLite file system over the default one whose syncs reach only the kernel, and whose
// write-ahead log gathers the frames of a commit into large contiguous writes. SQLite writes a
// log frame as two writes (its 24-byte header, then the page, which straddles two pages of the
// kernel's cache), so a commit of thousands of pages otherwise costs thousands of system calls
// and three page-cache updates per frame.
//
// The gathered bytes reach the file before anything can read them, whatever the synchronous
// setting: with the last page of each commit, before SQLite publishes the commit to other
// connections (so a failed write fails the commit), and before a read, size query, truncation,
// sync or close of the log.

namespace ferrowin::sqlite {

// The name of that file system, registered on first use.
const char* disposableFiles();

} // namespace ferrowin::sqlite
