// Press monitor Kompresta DWN-5550: the panel that sets and stops its three converters.
#pragma once

extern int kompresta;   // panel handle, 0 while closed

void kompresta_register_callbacks();
void start_kompresta();
void stop_kompresta();
