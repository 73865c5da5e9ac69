#pragma once
// Goes sideways: messages and presence both sit on the directory.
#include "presence/presence.h"
#include "directory/directory_client.h"
