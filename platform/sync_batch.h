#pragma once
// Durability of a batch of file writes at once. Every whole-file write of the program (INI files,
// table files) flushes its data to the disk before the rename that puts it in place; a workflow
// that writes many small files in a row (the scan saves an input's channel model after each of its
// tables) can open a batch instead: while it is open on this thread those writes still replace
// their files atomically, but their data reach the disk together when the batch flushes, with one
// file-system sync for the lot rather than one per file. A power cut before the flush can lose
// the batch's files, never a file of another batch; a crash of the program loses nothing written.
#include <filesystem>
#include <set>

namespace orv {

class SyncBatch {
 public:
  SyncBatch();
  ~SyncBatch();  // flushes
  SyncBatch(const SyncBatch&) = delete;
  SyncBatch& operator=(const SyncBatch&) = delete;

  // Makes the files written so far durable; false when a file system could not be synced.
  bool flush();

  // For the writers: true when a batch is open on this thread and takes the file's folder over,
  // so the writer need not sync the file itself.
  static bool defer(const std::filesystem::path& folder);

 private:
  std::set<std::filesystem::path> folders_;
  SyncBatch* outer_;
};

}  // namespace orv
