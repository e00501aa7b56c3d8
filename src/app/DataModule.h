#pragma once
// The data module: chooses the database file (the one named as the only argument beside the
// screensaver's switches, whether it is there or not, else the running executable's own file), probes it for a container and opens table "Data" through
// index "ixOrder". It also presents that table to the show as a TSlideTable.
#include <functional>
#include <memory>
#include <string>

#include "app/SlideShow.h"
#include "platform/runtime/Component.h"

class TDbDatabase;
class TDbTable;

// The show cannot go on and has said why: the program ends with Status once the stack is
// unwound, so that the window system and the libraries are shut down as on any other end.
struct EShowEnded {
  int Status;
};

class TDataModuleView : public TComponent, public TSlideTable {
public:
  explicit TDataModuleView(TComponent* owner);
  ~TDataModuleView() override;

  // OnCreate: chooses and opens the database. A file without a container leaves the table
  // closed; a failure to open the table shows "No data!" and raises EShowEnded, as does a
  // password the user gave up on.
  void DoCreate();
  void DataModuleCreate();

  // Opens table "Data" through index "ixOrder" in fileName, never writing the file when readOnly.
  // Returns false, the table closed, when the file holds no container; raises when the table
  // cannot be opened. DataModuleCreate runs it on the chosen file.
  bool OpenShow(const std::string& fileName, bool readOnly);

  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  // The password the show was opened with (empty for a show without one).
  const std::string& Password() const;
  // The chosen file holds a container.
  bool HasContainer() const { return FHasContainer; }
  // The database is the running executable's own (as trusted as the executable).
  bool Embedded() const { return FEmbedded; }
  // Asks for the password of an encrypted database: true with a password that accepts takes,
  // false when the user gives up (the process then ends with status 1). The password box
  // (ShowPassword.h) unless a test puts something else here before DoCreate.
  std::function<bool(const std::string& fileName, const std::function<bool(const std::string&)>& accepts,
                     std::string& password)>
      OnPassword;
  TDbDatabase& DbDatabase() { return *FDatabase; }
  TDbTable& tb() { return *FTable; }

  // TSlideTable over tb.
  void Open() override;
  void First() override;
  void Next() override;
  void Prior() override;
  bool Eof() override;
  int RecNo() override;
  int RecordCount() override;
  // Says whether the show's file is cut short, and the engine's words only with --verbose.
  std::string SkippedSlideLine(int slide, const std::exception& failure) override;
  std::string FieldText(const std::string& field) override;
  std::unique_ptr<TStream> OpenBlob(const std::string& field) override;
  uint64_t ContentVersion() override;

  // The file the module would choose for this command line (exposed for tests).
  static std::string ChooseDatabaseFile();

private:
  // Names the file to the database and notes whether it holds a container.
  bool ProbeContainer(const std::string& fileName);
  void OpenTable(bool readOnly);
  bool AskPasswordIfEncrypted();
  // Whether the database holds table "Data", for the message when it cannot be opened.
  bool TableDataExists();
  // After `failure`: when it says another program put another table in the table's place (a show
  // copied over the one playing), closes the table, opens it again on the file as it is now, and
  // says true; else false.
  bool OpenAgainIfReplaced(const std::exception& failure);
  // Runs `call` on the table; one that fails because the table was replaced runs again on the
  // table opened again, at the same record number.
  template <class TCall>
  auto FollowingReplacement(TCall call) -> decltype(call());

  TDbDatabase* FDatabase;
  TDbTable* FTable;
  std::string FDatabaseFileName;
  bool FHasContainer = false;
  bool FEmbedded = false;
};

extern TDataModuleView* DataModuleView;
