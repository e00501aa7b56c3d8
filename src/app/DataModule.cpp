#include "app/DataModule.h"

#include <cstdlib>

#include "platform/db/Field.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/runtime/SysUtils.h"
#include "tables/datasets/DbBlobStream.h"
#include "tables/datasets/DbDataset.h"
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
}

TDataModuleView::~TDataModuleView() {
  if (DataModuleView == this) DataModuleView = nullptr;
}

void TDataModuleView::DoCreate() { DataModuleCreate(); }

std::string TDataModuleView::ChooseDatabaseFile() {
  // The test is made on the argument as it came, before the quotes are taken off.
  if (ParamCount() == 1 && FileExists(ParamStr(1))) return Dequote(ParamStr(1), '"');
  return ParamStr(0);
}

void TDataModuleView::DataModuleCreate() {
  FDatabaseFileName = ChooseDatabaseFile();
  FEmbedded = FDatabaseFileName == ParamStr(0);
  try {
    // The running executable cannot be written; a named file is data that the engine may upkeep.
    OpenShow(FDatabaseFileName, FEmbedded);
  } catch (const std::exception& e) {
    ShowMessage("No data!");
    std::exit(1);
  }
}

bool TDataModuleView::OpenShow(const std::string& fileName, bool readOnly) {
  FDatabase->SetDatabaseFileName(fileName);
  FHasContainer = TDbDatabase::HasDatabaseSignature(fileName);
  if (!FHasContainer) return false;
  if (readOnly) FDatabase->ReadOnly = true;
  FTable->SetTableName("Data");
  FTable->SetIndexName("ixOrder");
  FTable->Open();
  return true;
}

void TDataModuleView::Open() { FTable->Open(); }
void TDataModuleView::First() { FTable->First(); }
void TDataModuleView::Next() { FTable->Next(); }
void TDataModuleView::Prior() { FTable->Prior(); }
bool TDataModuleView::Eof() { return FTable->Eof(); }
int TDataModuleView::RecNo() { return FTable->RecNo(); }

std::string TDataModuleView::FieldText(const std::string& field) { return FTable->FieldByName(field).AsString(); }

std::unique_ptr<TStream> TDataModuleView::OpenBlob(const std::string& field) {
  return std::make_unique<TDbBlobStream>(&FTable->FieldByName(field), bmRead);
}
