// Calls of the automatic runs into areas that are not built yet (wireless).
// Each logs that it is not built and does nothing; the areas replace them as
// they land.
#pragma once

// Thread bodies of the background pre-tests of the automatic runs.
void* eng_bt_wifi_start(void* unused);
// Ends the pre-tests after a run.
int eng_wifi_close();
