/*
 * Prints the conversion table's reports before each output frame.
 */
#include "merge/table_reports.h"

#include <cstdio>

void table_reports::before_frame()
{
    if (!table_.valid())
        return;
    if (!reported_) {
        // Waits on the future, once, until the table is built.
        missing_ = !table_.get();
        if (missing_)
            std::fputs("make_fish2eqrec_table(): malloc error\n", stderr);
        std::fputs("made conversion table\n", stdout);
        reported_ = true;
    }
    if (missing_) {
        for (int half = 0; half < 2; ++half)
            std::fputs("fish2eqrec_18(): empty conversion table\n", stderr);
    }
}
