// The durable copy batch: copies wait, open, under temporary names until their data is
// durable, then take their names; each source is deleted once its copy's name is durable and
// it is still the file catalogued. Used as a transaction: add copies, then commit; the commit
// says which copies were kept and why. The sweep of the temporaries interrupted passes left
// goes with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disposition/audit_trail.h"
#include "platform/platform.h"
#include "run/run_state.h"

namespace dw {

// A batch is committed at kMaxBatchFiles copies, at its own file limit (each waiting copy holds
// one descriptor), or once it holds kCopyBatchBytes, whichever comes first.
inline constexpr std::size_t kMaxBatchFiles = 1024;
inline constexpr std::int64_t kCopyBatchBytes = std::int64_t{512} << 20;

// Why a copy was kept: its temporary is removed (or its name not trusted) and its source stays.
enum class KeptBecause {
  flushFailed,  // its data or its name could not be made durable (`code`)
  copyFailed,   // it could not take its name (`code`)
  changed,      // its source is no longer the file catalogued
};

struct KeptCopy {
  std::size_t id = 0;
  KeptBecause because = KeptBecause::changed;
  int code = 0;
};

// One copy waiting under its temporary name.
struct WaitingCopy {
  std::size_t id = 0;  // the caller's
  std::string source;
  std::string target;
  AuditAct act = AuditAct::copied;  // its line in the audit trail once its source is deleted
  FileIdentity identity;            // the source as catalogued
  std::string crc;                  // its CRC-32 as catalogued, 8 hexadecimal digits
  std::size_t fileSystem = 0;       // in CopyBatch::fileSystems
  PendingFile copy;                 // the temporary, open, to be committed (durable) at the target
  bool failed = false;              // kept, its temporary removed
  bool named = false;               // under its final name, and that name durable
};

// A file system that copies go to, and how their batches are made durable there.
struct CopyFileSystem {
  std::int64_t id = -1;  // its device
  // One file system flush per batch, after each copy's data is written and waited for; else
  // each copy's own flush before its rename.
  bool batched = false;
  ByteFile hold;  // a directory on it, opened before the batch's first write there
};

struct CopyBatch {
  std::size_t maxFiles = 1;
  bool changeTimeKept = true;  // by the sources' file system: else a CRC-32 again before a delete
  std::string incoming;        // the sources' directory, flushed after their deletion
  std::vector<WaitingCopy> waiting = {};
  std::int64_t bytes = 0;
  std::vector<CopyFileSystem> fileSystems = {};  // chosen once each, kept from batch to batch
  // The id of the copy whose source's deletion stopped the run, once a commit stopped there.
  std::optional<std::size_t> stoppedAt = {};
  TextFile* trail = nullptr;  // the audit trail, told of each copy whose source is deleted
};

// Copies `source` (catalogued as `identity` with `crc`) to a temporary beside `target`, as the
// caller's entry `id`, recorded in the audit trail as `act` once done. Returns 0, or the code of
// the failed copy (nothing then waits).
int addCopy(CopyBatch& batch, std::size_t id, const std::string& source, const std::string& target,
            const FileIdentity& identity, const std::string& crc, AuditAct act = AuditAct::copied);
// True when the batch is due for its commit.
bool copyBatchFull(const CopyBatch& batch);
// The ids of the copies waiting, in the order added.
std::vector<std::size_t> waitingIds(const CopyBatch& batch);
// Commits every waiting copy (commitFiles, never over a file): the data made durable (one file
// system flush where that reports every error: flushDataTogether), each copy whose source is no
// longer the version catalogued removed (kept as changed), the names given and their
// directories flushed; then each source deleted that is still the file catalogued, incoming
// flushed. Appends to
// `kept` each copy kept, in the order met; every other one is moved. Empties the batch. A
// deletion refused stops the run (fatalStop), with `kept` as far as it came and `stoppedAt`
// naming the copy whose source it was.
void commitCopyBatch(CopyBatch& batch, std::vector<KeptCopy>& kept);
// Drops every waiting copy, its source kept (its temporary goes when the run stops).
void abandonCopyBatch(CopyBatch& batch);

// Deletes the file at `path` when it is still the version `seen`: claimed first, so that a new
// version arriving at its name is never deleted; where the change time is not kept, its CRC-32
// read again must be `crc`. Says whether it was deleted, is not that version (it stays), or was
// gone. A deletion refused stops the run.
Claim deleteIfCatalogued(const std::string& path, const FileIdentity& seen, const std::string& crc,
                         bool changeTimeKept);

// Removes the temporaries interrupted passes left (named `.dw<pid>-<n>.tmp`, no live pass
// holding their directory) in the destinations, the exclude directory when excluded files move
// there, the program directory and the metrics file's directory, one line each.
void removeLeftTemporaries(RunState& state);

}  // namespace dw
