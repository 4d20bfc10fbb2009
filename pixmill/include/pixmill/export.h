/*
 * Keeps marked symbols exported even under a build that hides symbols by default.
 */
#pragma once
#define PIXMILL_API __attribute__((visibility("default")))
