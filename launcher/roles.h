// decide_role: fresh launcher or relaunched copy, and target_directory.
#pragma once

void decide_role(void);
