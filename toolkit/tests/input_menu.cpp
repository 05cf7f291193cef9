// toolkit_input_menu: a menu of the golden pictures driven by the phone's input
// devices, as the factory menu is. Prints "chosen N" for every choice and shows
// the menu again, until stopped.
//
//   toolkit_input_menu [--menu-key] root|cases
//
// --menu-key: the board configuration declares a "Menu" key, so the touch
// panel's own virtual-key map is read too.
#include <stdio.h>
#include <string.h>

#include "screens.h"
#include "toolkit/input.h"

int main(int argc, char** argv) {
    int menu_key = 0;
    if (argc > 1 && strcmp(argv[1], "--menu-key") == 0) {
        menu_key = 1;
        argc--, argv++;
    }
    const bool root = argc == 2 && strcmp(argv[1], "root") == 0;
    if (argc != 2 || (!root && strcmp(argv[1], "cases") != 0)) {
        fprintf(stderr, "usage: toolkit_input_menu [--menu-key] root|cases\n");
        return 2;
    }
    ui_init();
    input_board_config_loaded(menu_key);
    ui_set_text_visible(1);
    for (;;) {
        const int chosen = root ? ui_show_menu("* zelkora factory test ", screens::kRootItems, 1, -1, 12)
                                : ui_show_menu("* phone test item ", screens::kCaseItems, 0, -1, 26);
        printf("chosen %d\n", chosen);
        fflush(stdout);
    }
}
