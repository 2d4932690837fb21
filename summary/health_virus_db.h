// The age of the update manager's virus database, from the update status
// list of the update status reader.
#ifndef ROSTER_SUMMARY_HEALTH_VIRUS_DB_H_
#define ROSTER_SUMMARY_HEALTH_VIRUS_DB_H_

#include <optional>

#include "frame/frame.h"
#include "roster/umstat.h"

namespace roster {

// Thrown when the database date or today cannot be converted to seconds;
// the exported function's frame catches it.
struct UnconvertibleDate {};

// True when the machine runs a 64-bit system, asked of the system module.
bool IsSystem64Bit();

// Walks `list` for the first node of the wanted platform kind: the whole
// days from its virus database date to today (traced), as their low 16
// bits; nothing when no node has that kind.
std::optional<WORD> VirusDbAgeDays(Call& call, const UMSTATUSNODE* list);

}  // namespace roster

#endif  // ROSTER_SUMMARY_HEALTH_VIRUS_DB_H_
