// The key case: every hardware key of the board configuration pressed
// within 20 seconds.
#pragma once

// Case handler: 1 when every configured key was pressed, 2 after the time
// limit; recorded under id 3.
int test_key_start(void);
