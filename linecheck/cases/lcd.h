// The LCD colour case: five colours over the whole screen, then the
// operator's verdict.
#pragma once

// Case handler: the verdict (1 pass, 2 fail, 0 back, 4 next, 5 volume-up),
// recorded under id 0.
int test_lcd_start(void);
