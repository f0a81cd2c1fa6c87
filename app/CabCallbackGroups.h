// Replacing and reading back the callback groups of the cabinet reader and writer: a group changes only while no
// library context holds it, and a getter fills only the out-pointers it is given.
#pragma once

template <class Group>
bool ReplaceCallbackGroup(bool contextOpen, Group& group, const Group& callbacks)
{
    if (contextOpen)
        return false;
    group = callbacks;
    return true;
}

template <class Function>
void GiveCallback(Function* out, Function value)
{
    if (out)
        *out = value;
}
