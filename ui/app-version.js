// Placeholder page module until the front end lands: shows the application version.
import { invoke } from "./bridge.js";

const line = document.getElementById("version");
invoke("plugin:app|version")
  .then((version) => {
    line.textContent = "Quelvora v" + version;
    document.documentElement.dataset.ready = "true";
  })
  .catch(() => {
    line.textContent = "—";
    document.documentElement.dataset.ready = "true";
  });
