#include "app/DataModule.h"

#include <cstdlib>
#include <iostream>

#include "app/ShowPassword.h"
#include "app/StartupMessages.h"
#include "platform/cipher/Cipher.h"
#include "platform/db/Field.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/runtime/SysUtils.h"
#include "storage/container/SingleFileSystem.h"
#include "tables/datasets/DbBlobStream.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/Session.h"
#include "xml/Helpers.h"

TDataModuleView* DataModuleView = nullptr;

TDataModuleView::TDataModuleView(TComponent* owner) : TComponent(owner) {
  SetName("DataModuleView");
  FDatabase = new TDbDatabase(this);
  FDatabase->SetName("DbDatabase");
  FDatabase->SetDatabaseName("_DATA");
  FTable = new TDbTable(this);
  FTable->SetName("tb");
  FTable->SetDatabaseName("_DATA");
  OnPassword = AskShowPassword;
}

TDataModuleView::~TDataModuleView() {
  if (DataModuleView == this) DataModuleView = nullptr;
}

void TDataModuleView::DoCreate() { DataModuleCreate(); }

std::string TDataModuleView::ChooseDatabaseFile() {
  // The test is made on the argument as it came, before the quotes are taken off. A host's
  // switches may stand beside it (slideshow -window-id ID show.db). A file named that is not
  // there is still the one asked for: the start then says it is missing, rather than play
  // another show.
  const std::vector<std::string> named = TScreenSaver::ShowArguments();
  if (named.size() == 1) return FileExists(named[0]) ? Dequote(named[0], '"') : named[0];
  return ParamStr(0);
}

void TDataModuleView::DataModuleCreate() {
  FDatabaseFileName = ChooseDatabaseFile();
  FEmbedded = FDatabaseFileName == ParamStr(0);
  if (!ProbeContainer(FDatabaseFileName)) return;
  // A password the user gave up on ends the program; SIGTERM or SIGINT meanwhile ends it normally.
  if (!AskPasswordIfEncrypted()) throw EShowEnded{TApplication::TerminationRequested() ? 0 : 1};
  try {
    // A player only reads its show, whichever file holds it: it never takes a writer's place, so
    // several players (a preview beside the full screen) play one show, and it writes nothing
    // back, not even at exit, to a file that another program may have put in its place.
    OpenTable(true);
  } catch (const std::exception& e) {
    ShowMessage("No data!");
    std::cerr << OpenFailureMessage(FDatabaseFileName, FDatabase->Password, TableDataExists(), e) << "\n";
    throw EShowEnded{1};
  }
}

bool TDataModuleView::AskPasswordIfEncrypted() {
  bool encrypted = false;
  try {
    encrypted = IsESFSContainerEncrypted(FDatabaseFileName);
  } catch (const std::exception&) {
    return true;  // a damaged container is reported when the table is opened
  }
  if (!encrypted) return true;
  auto accepts = [this](const std::string& password) {
    try {
      return IsESFSPasswordValid(FDatabaseFileName, password);
    } catch (const std::exception&) {
      return false;
    }
  };
  std::string password;
  if (!OnPassword || !OnPassword(FDatabaseFileName, accepts, password)) return false;
  FDatabase->Password = password;
  WipeString(password);
  return true;
}

bool TDataModuleView::TableDataExists() {
  // Only a container that opens can say it has no table "Data"; one that does not is damaged
  // (or needs a password), which the open's own words then tell.
  try {
    FDatabase->Close();  // it holds the file's lock
    TESingleFileSystem container(FDatabaseFileName, kModeReadOnly, false, "", "", "", 4096, 8, -1);
    return container.FileExists("Data.dat");
  } catch (const std::exception&) {
    return true;
  }
}

bool TDataModuleView::OpenShow(const std::string& fileName, bool readOnly) {
  if (!ProbeContainer(fileName)) return false;
  OpenTable(readOnly);
  return true;
}

bool TDataModuleView::ProbeContainer(const std::string& fileName) {
  FDatabase->SetDatabaseFileName(fileName);
  FHasContainer = TDbDatabase::HasDatabaseSignature(fileName);
  return FHasContainer;
}

void TDataModuleView::OpenTable(bool readOnly) {
  if (readOnly) FDatabase->ReadOnly = true;
  FTable->SetTableName("Data");
  FTable->SetIndexName("ixOrder");
  FTable->Open();
}

std::string TDataModuleView::SkippedSlideLine(int slide, const std::exception& failure) {
  return SkippedSlideMessage(slide, FDatabaseFileName, failure);
}

const std::string& TDataModuleView::Password() const { return FDatabase->Password; }

template <class TCall>
auto TDataModuleView::FollowingReplacement(TCall call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    // A BLOB whose value a later commit wrote over since the slide's row was read: the row is
    // read again from the commit now seen, and the call made on that.
    if (std::string(e.what()).find("by another program since it was read; read the table again.") !=
        std::string::npos) {
      FTable->Refresh();
      return call();
    }
    int at = 1;
    try {
      at = FTable->RecNo();
    } catch (const std::exception&) {
    }
    if (!OpenAgainIfReplaced(e)) throw;
    for (FTable->First(); !FTable->Eof() && FTable->RecNo() < at;) FTable->Next();
    return call();
  }
}

void TDataModuleView::Open() { FTable->Open(); }
void TDataModuleView::First() { FollowingReplacement([&] { FTable->First(); }); }
void TDataModuleView::Next() { FollowingReplacement([&] { FTable->Next(); }); }
void TDataModuleView::Prior() { FollowingReplacement([&] { FTable->Prior(); }); }
bool TDataModuleView::Eof() { return FollowingReplacement([&] { return FTable->Eof(); }); }
int TDataModuleView::RecNo() { return FollowingReplacement([&] { return FTable->RecNo(); }); }
int TDataModuleView::RecordCount() { return FollowingReplacement([&] { return FTable->RecordCount(); }); }

std::string TDataModuleView::FieldText(const std::string& field) {
  return FollowingReplacement([&] { return FTable->FieldByName(field).AsString(); });
}

std::unique_ptr<TStream> TDataModuleView::OpenBlob(const std::string& field) {
  return FollowingReplacement(
      [&]() -> std::unique_ptr<TStream> { return std::make_unique<TDbBlobStream>(&FTable->FieldByName(field), bmRead); });
}

bool TDataModuleView::OpenAgainIfReplaced(const std::exception& failure) {
  // The engine's words for a table replaced or restructured by another program.
  if (std::string(failure.what()).find("by another program: open it again.") == std::string::npos) return false;
  // A table closes whatever its close says, and then opens on the file as it is now.
  try {
    FTable->Close();
  } catch (const std::exception&) {
  }
  FTable->Open();
  return true;
}

uint64_t TDataModuleView::ContentVersion() {
  // The engine's catch-ups with other programs' writes, and the engine itself: a table opened
  // again has another.
  const TDbDataManager* engine = FTable->DataManager();
  return engine == nullptr ? 0 : engine->Serial() << 32 ^ engine->ViewSerial();
}
