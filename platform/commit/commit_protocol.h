#ifndef SECTORMAP_PLATFORM_COMMIT_COMMIT_PROTOCOL_H_
#define SECTORMAP_PLATFORM_COMMIT_COMMIT_PROTOCOL_H_

// The two ways a FileSetCommit makes a map's files and puts them in place,
// behind one interface. Staged (staged_commit): every file in the staging
// directory, renamed into place after the journal's commit record, the
// commit point. A new map made in place (new_in_place_commit): the sector
// files under their final names, each recorded in the journal before it is
// named, only the header staged; the header's rename is the commit point.
// What both do (the lock, recovery, the names' checks, the journal, the
// staging directory, the syncs, the removal) is FileSetCommit's. Each
// protocol holds no state: it acts on the commit it is given.

#include <cstddef>
#include <string>

#include "platform/commit/file_set_commit.h"
#include "platform/commit/unique_fd.h"
#include "platform/failure.h"

class FileSetCommit::Protocol {
 public:
  virtual ~Protocol() = default;

  /// The sector files are made under their final names.
  virtual bool newInPlace() const = 0;
  /// The slot directories of the staging directory, for `asked`.
  virtual uint32_t slots(uint32_t asked) const = 0;
  /// What is made once the journal's intent and the staging directory are;
  /// on failure `failed` is the name at fault.
  virtual Status prepare(FileSetCommit& set, size_t* failed) const = 0;
  /// The directory file `index` is made in.
  virtual int directoryOf(const FileSetCommit& set, size_t index) const = 0;
  /// Creates file `index`, open for writing.
  virtual Result<UniqueFd> create(FileSetCommit& set, size_t index) const = 0;
  /// What file `index`, written, needs before it is closed.
  virtual Status written(FileSetCommit& set, size_t index, const UniqueFd& entry) const = 0;
  /// Makes durable, after the staging directory, what else the commit
  /// record depends on.
  virtual Status syncNames(FileSetCommit& set) const = 0;
  /// After the files made were removed before the commit point.
  virtual void removedStaged(FileSetCommit& set) const = 0;
  /// Once the commit record is synced: passes the commit point where it is
  /// not that record, and puts every file in place; a replaced link counts
  /// in `links` (the first is `firstLink`). Done, or where it stopped.
  virtual Committed putInPlace(FileSetCommit& set, size_t* links, std::string* firstLink) const = 0;
};

class FileSetCommit::Staged final : public FileSetCommit::Protocol {
 public:
  bool newInPlace() const override { return false; }
  uint32_t slots(uint32_t asked) const override;
  Status prepare(FileSetCommit& set, size_t* failed) const override;
  int directoryOf(const FileSetCommit& set, size_t index) const override;
  Result<UniqueFd> create(FileSetCommit& set, size_t index) const override;
  Status written(FileSetCommit& set, size_t index, const UniqueFd& entry) const override;
  Status syncNames(FileSetCommit& set) const override;
  void removedStaged(FileSetCommit& set) const override;
  Committed putInPlace(FileSetCommit& set, size_t* links, std::string* firstLink) const override;
};

class FileSetCommit::NewInPlace final : public FileSetCommit::Protocol {
 public:
  bool newInPlace() const override { return true; }
  uint32_t slots(uint32_t asked) const override;
  Status prepare(FileSetCommit& set, size_t* failed) const override;
  int directoryOf(const FileSetCommit& set, size_t index) const override;
  Result<UniqueFd> create(FileSetCommit& set, size_t index) const override;
  Status written(FileSetCommit& set, size_t index, const UniqueFd& entry) const override;
  Status syncNames(FileSetCommit& set) const override;
  void removedStaged(FileSetCommit& set) const override;
  Committed putInPlace(FileSetCommit& set, size_t* links, std::string* firstLink) const override;
};

#endif  // SECTORMAP_PLATFORM_COMMIT_COMMIT_PROTOCOL_H_
