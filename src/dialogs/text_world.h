// The TextWorld: the toolkit's one off-screen buffer for drawing text into images, made on first
// use and kept until _DestroyTWBuffer. The filter pass destroys it at the end of every operating
// step, so one buffer serves all the text of one pass. Off-screen drawing does not exist yet in
// this build, so no buffer is ever made and releasing it does nothing.
#pragma once

// Releases the TextWorld if one has been made; nothing happens when there is none.
void _DestroyTWBuffer();
