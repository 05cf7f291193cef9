// The simulated phone's clock when it runs faster than real (DEVSIM_TIME_SCALE).
#pragma once

namespace devsim {

// Puts the tree's time epoch into the environment of the programs devsim
// starts, so all of one phone read one clock: the stored epoch when it was
// made at the same scale, else a new one from now (stored for the next
// program). Nothing when the scale is 1 or the environment has an epoch
// already. 0, or -1 (with a message) when the epoch cannot be stored.
int pass_time_epoch();

// Forgets the stored epoch: the next program at a faster scale starts the
// phone's clock anew. 0 or -1.
int forget_time_epoch();

}  // namespace devsim
