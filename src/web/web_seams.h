// web_seams: the slots of the configuration layer that the web layer fills:
// the page of an expired temporary profile and the {FULLLINK:...} directive.
// Start-up only, before any thread runs.
#pragma once

void install_web_seams();
