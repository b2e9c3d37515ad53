// Choice page: asks once whether the organisation is on the network or runs Tavrin Eska. Each
// answer is a plain link; the navigation guard stores it and restarts the program.

const NAME_LIMIT = 40;

const name = (new URLSearchParams(window.location.search).get('name') || 'Tavrin').slice(
  0,
  NAME_LIMIT,
);
document.title = name;
document.getElementById('product').textContent = name;

const choices = [document.getElementById('choose-network'), document.getElementById('choose-eska')];
const status = document.getElementById('status');
let chosen = false;

function sayOpening() {
  const bengali = document.createElement('span');
  bengali.lang = 'bn';
  bengali.textContent = 'খোলা হচ্ছে…';
  status.replaceChildren('Opening… · ', bengali);
}

for (const choice of choices) {
  choice.addEventListener('click', (event) => {
    // One answer per page: the first click's navigation goes; later ones (the keyboard still
    // reaches a link without pointer events) go nowhere.
    if (chosen) {
      event.preventDefault();
      return;
    }
    chosen = true;
    setTimeout(() => {
      for (const each of choices) each.setAttribute('aria-disabled', 'true');
      sayOpening();
    }, 0);
  });
}
