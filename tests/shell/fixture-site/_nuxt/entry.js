// Marks the page as started; the end-to-end tests wait for it.
document.documentElement.dataset.started = "true";
