/*
 * Decides whether the reminder may appear: two of the answers silence it for good, while "later"
 * holds it back until the time record sets.
 */
#include "Operations/DiskAccessReminder.hpp"

#include <cmath>

namespace ferrowin {

bool DiskAccessReminder::isDue(double now) const {
    if (!std::isfinite(now))
        return false;
    if (choice == Choice::dontAskAgain || choice == Choice::openedSettings)
        return false;
    if (!notBefore)
        return true;
    if (!std::isfinite(*notBefore))
        return false;
    return now >= *notBefore;
}

void DiskAccessReminder::record(Choice answer, double now) {
    choice = answer;
    // Answered at 1000, it is due again from 605800.
    if (answer == Choice::later)
        notBefore = now + delay;
    else
        notBefore.reset();
}

} // namespace ferrowin
