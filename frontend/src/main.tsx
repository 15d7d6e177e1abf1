import "./index.css";
import { bootstrapInterface } from "./bootstrap";
import { adoptWindowToken, connectWindow } from "./shell";

// The token leaves the address before anything reads it. The window's stream opens at once: it
// carries its events and late answers, and tells the program the page is open.
if (adoptWindowToken()) connectWindow();
void bootstrapInterface();
