// The twinwarp program: command line, pair configuration, merge.
#ifndef MERGE_TWINWARP_H
#define MERGE_TWINWARP_H

#include "merge/merge_loop.h"

// Runs twinwarp with the given command line and returns how it ended.
//   twinwarp config_file output_video [1:equirectangular]
// Exactly three arguments switch the equirectangular view on, whatever the
// third says; four or more leave it off.
merge_end twinwarp_main(int argc, char** argv);

#endif
