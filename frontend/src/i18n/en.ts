const en = {
  app: {
    title: "GridLune Telemetry Analytics",
    version: "Version {{version}}",
    starting: "Starting…",
    noToken: "This window was not opened by GridLune. Open the address the program printed.",
  },
};
export default en;
