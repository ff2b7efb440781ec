// admin_seams: the slots the administrative pages fill for the layers below
// them (the page skeleton's title bar, the tree editor's scheduled actions). Installed once at start-up, before
// any thread runs.
#pragma once

void install_admin_seams();
