/*
 * Resets the project fields and sets one field from a record name. SetField looks the name up in a
 * fixed table of names paired with the addresses of their members and assigns through the matching
 * pointer.
 */
#include "settings/cls_data_location.h"

namespace tl {

void clsDataLocation::InitVars() {
    // Empties all twelve text fields through a list of their addresses, and marks the data as not
    // edited.
    for (QString* s : {&Location, &JobName, &ProjectNumber, &ProjectDate, &ProjectContract,
                       &Operator, &Address1, &Address2, &City, &Province, &PostalCode, &Telephone})
        s->clear();
    DataChanged = false;
}

bool clsDataLocation::SetField(const QString& name, const QString& value) {
    // ProjectDate and Telephone have no entry here, so SetField returns false for those names and
    // leaves them unchanged. SetField never touches DataChanged.
    const QPair<const char*, QString*> fields[] = {{"JobName", &JobName},
                                                   {"ProjectContract", &ProjectContract},
                                                   {"ProjectNumber", &ProjectNumber},
                                                   {"Operator", &Operator},
                                                   {"Location", &Location},
                                                   {"Address1", &Address1},
                                                   {"Address2", &Address2},
                                                   {"City", &City},
                                                   {"Province", &Province},
                                                   {"PostalCode", &PostalCode}};
    for (const auto& [field, member] : fields) {
        // The match is exact and case-sensitive: "city" matches no field.
        if (name == QLatin1String(field)) {
            *member = value;
            return true;
        }
    }
    return false;
}

}  // namespace tl
