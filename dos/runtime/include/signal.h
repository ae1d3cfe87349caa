#pragma once

#include <csignal>
