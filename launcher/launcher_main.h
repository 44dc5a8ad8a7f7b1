// launcher_main: the launcher's entry and its fixed order of stages.
#pragma once

int launcher_main(void);
