// The install road's pages in the page factory table: welcome, progress, end executes and end. The program
// registers them once at start-up, beside the choice pages.
#pragma once

// Registers every install-road page whose number has no factory yet; a number taken keeps its first factory.
void RegisterInstallPages();
