// The choice pages' registration in the page factory table: installation type, user information, destination
// directories, licences, driver certificate and fast startup. The program registers them once at start-up.
#pragma once

// Registers every choice page whose number has no factory yet; a number taken keeps its first factory.
void RegisterChoicePages();
