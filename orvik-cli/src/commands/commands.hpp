#pragma once
// One registration function per subcommand, each in its own file next to this one.

namespace orvik::cli {

class Parser;

void add_udev_command(Parser& parser);
void add_devices_command(Parser& parser);
void add_info_command(Parser& parser);
void add_set_command(Parser& parser);
void add_models_command(Parser& parser);
void add_battery_command(Parser& parser);
void add_save_command(Parser& parser);
void add_load_command(Parser& parser);
void add_remember_command(Parser& parser);
void add_forget_command(Parser& parser);
void add_restore_command(Parser& parser);
void add_remembered_command(Parser& parser);
void add_agent_command(Parser& parser);
void add_profile_command(Parser& parser);
void add_demo_command(Parser& parser);

}  // namespace orvik::cli
