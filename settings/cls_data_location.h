#pragma once

#include <QString>

namespace tl {

// The project information typed on the Project tab, kept in memory for the head of the report.
class clsDataLocation {
  public:
    clsDataLocation() { InitVars(); }
    void InitVars();

    QString Location, JobName, ProjectNumber, ProjectDate, ProjectContract, Operator, Address1,
        Address2, City, Province, PostalCode, Telephone;
    // Edited since the last report was made.
    bool DataChanged = false;

    // Sets a field by its record name (JobName, City, ...); false for an unknown name.
    bool SetField(const QString& name, const QString& value);
};

}  // namespace tl
