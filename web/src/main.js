document.getElementById("app").textContent = "Vemo";
